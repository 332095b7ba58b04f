// Expansion of server-URL templates: "{name}" placeholders replaced by variable values, with
// an optional format specification after a colon.
//
// Specification: [[fill]align][width][.precision][s], applied to the value's characters
// (code points). Align is "<" (the default), ">" or "^"; precision keeps that many
// characters. "{{" and "}}" stand for literal braces.
#pragma once

#include <absl/functional/function_ref.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace palomint::openapi {

// Widths and precisions above this are refused, and so is a result longer than
// kMaxExpandedSize: a document must not be able to make expansion allocate without bound.
inline constexpr std::size_t kMaxFormatWidth = 4096;
inline constexpr std::size_t kMaxExpandedSize = std::size_t{1} << 20;

enum class TemplateError : std::uint8_t {
  UnknownVariable,      // a placeholder names a variable without a value
  EmptyPlaceholder,     // "{}" or "{:...}"
  UnclosedBrace,        // "{" without its "}"
  StrayBrace,           // a single "}" outside a placeholder, or "{" inside one
  InvalidFormatSpec,    // a specification outside the language above
  FormatWidthTooLarge,  // width or precision above kMaxFormatWidth
  ResultTooLarge,       // the expansion would exceed kMaxExpandedSize bytes
};

std::string_view template_error_text(TemplateError error) noexcept;

// The value of a variable, or none when it has none.
using TemplateVariables = absl::FunctionRef<std::optional<std::string_view>(std::string_view)>;

[[nodiscard]] std::expected<std::string, TemplateError> expand_template(
    std::string_view text, TemplateVariables variables);

}  // namespace palomint::openapi
