/*
 * Expands server-URL templates. expand_template scans the text byte by byte, copies literal bytes,
 * turns doubled braces into single ones, and sends each "{name:spec}" placeholder through
 * parse_spec and then append_formatted. parse_spec reads an optional fill and alignment, a width
 * and a precision, and read_number caps each at kMaxFormatWidth. append_formatted measures padding
 * and precision in code points and refuses any growth past kMaxExpandedSize. Expansion stops at
 * the first error.
 */
#include "openapi/routing/server_template.h"

namespace palomint::openapi {

std::string_view template_error_text(TemplateError error) noexcept {
  switch (error) {
    case TemplateError::UnknownVariable:
      return "unknown variable";
    case TemplateError::EmptyPlaceholder:
      return "empty placeholder";
    case TemplateError::UnclosedBrace:
      return "unclosed brace";
    case TemplateError::StrayBrace:
      return "stray brace";
    case TemplateError::InvalidFormatSpec:
      return "invalid format specification";
    case TemplateError::FormatWidthTooLarge:
      return "format width too large";
    case TemplateError::ResultTooLarge:
      return "expanded text too large";
  }
  // Reached only for a value outside the listed enumerators, such as one made by a cast.
  return "unknown template error";
}

namespace {

struct FormatSpec {
  // Otherwise a view into the placeholder's specification, which views the template text.
  std::string_view fill = " ";  // one UTF-8 encoded character
  char align = '<';
  std::size_t width = 0;
  std::optional<std::size_t> precision;
};

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code points:
// "é" (C3 A9) counts as one.
bool is_continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Bytes of the first character of a non-empty text.
std::size_t first_char_size(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && is_continuation(text[n])) ++n;
  return n;
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

// The first `count` characters of the text.
std::string_view char_prefix(std::string_view text, std::size_t count) {
  // A count beyond the text's length returns the whole text; "héllo" with count 2 gives "hé",
  // three bytes.
  std::size_t i = 0;
  while (i < text.size() && count > 0) {
    i += first_char_size(text.substr(i));
    --count;
  }
  return text.substr(0, i);
}

bool is_align(char c) {
  return c == '<' || c == '>' || c == '^';
}

// Digits up to a non-digit; none when there is no digit. Values above the cap stop the
// reading early, so a long run of digits cannot overflow.
std::expected<std::optional<std::size_t>, TemplateError> read_number(std::string_view& spec_text) {
  std::size_t value = 0;
  std::size_t digits = 0;
  // The cap is checked after each digit, so the value never goes above 4096*10+9: "99999" fails at
  // 9999.
  while (digits < spec_text.size() && spec_text[digits] >= '0' && spec_text[digits] <= '9') {
    value = value * 10 + static_cast<std::size_t>(spec_text[digits] - '0');
    if (value > kMaxFormatWidth) return std::unexpected(TemplateError::FormatWidthTooLarge);
    ++digits;
  }
  spec_text.remove_prefix(digits);
  // An absent width becomes 0. An absent precision after "." is refused by the caller.
  if (digits == 0) return std::nullopt;
  return value;
}

std::expected<FormatSpec, TemplateError> parse_spec(std::string_view spec_text) {
  FormatSpec format;
  if (!spec_text.empty()) {
    std::size_t first = first_char_size(spec_text);
    // A character followed by an alignment is a fill, and this is tested first. So ">>3" gives
    // fill ">" and align ">" with width 3, while "<5" has only an alignment.
    if (first < spec_text.size() && is_align(spec_text[first])) {
      format.fill = spec_text.substr(0, first);
      format.align = spec_text[first];
      spec_text.remove_prefix(first + 1);
    } else if (is_align(spec_text.front())) {
      format.align = spec_text.front();
      spec_text.remove_prefix(1);
    }
  }
  auto width = read_number(spec_text);
  if (!width) return std::unexpected(width.error());
  format.width = width->value_or(0);
  if (!spec_text.empty() && spec_text.front() == '.') {
    spec_text.remove_prefix(1);
    auto precision = read_number(spec_text);
    if (!precision) return std::unexpected(precision.error());
    if (!*precision) return std::unexpected(TemplateError::InvalidFormatSpec);
    format.precision = **precision;
  }
  // The optional "s" type letter; anything else left over makes the specification invalid.
  if (!spec_text.empty() && spec_text.front() == 's') spec_text.remove_prefix(1);
  if (!spec_text.empty()) return std::unexpected(TemplateError::InvalidFormatSpec);
  return format;
}

void append_fill(std::string& out, std::string_view fill, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) out += fill;
}

std::expected<void, TemplateError> append_formatted(std::string& out, std::string_view value,
                                                    const FormatSpec& format) {
  if (format.precision) value = char_prefix(value, *format.precision);
  std::size_t chars = char_count(value);
  std::size_t padding = format.width > chars ? format.width - chars : 0;
  // The check runs before any byte is appended and counts fill bytes, not characters. Width 4096
  // with a four-byte fill adds up to 16384 bytes.
  if (out.size() + value.size() + padding * format.fill.size() > kMaxExpandedSize) {
    return std::unexpected(TemplateError::ResultTooLarge);
  }
  // Centring puts the odd unit on the right: width 7 with "ab" gives padding 5, two fills before
  // and three after.
  std::size_t before = format.align == '>' ? padding : format.align == '^' ? padding / 2 : 0;
  append_fill(out, format.fill, before);
  out += value;
  append_fill(out, format.fill, padding - before);
  return {};
}

}  // namespace

std::expected<std::string, TemplateError> expand_template(std::string_view text,
                                                          TemplateVariables variables) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out += '}';
        i += 2;
        continue;
      }
      return std::unexpected(TemplateError::StrayBrace);
    }
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out += '{';
      i += 2;
      continue;
    }
    // The first brace after "{" must be "}"; "{a{b}" is a StrayBrace.
    std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos) return std::unexpected(TemplateError::UnclosedBrace);
    if (text[close] == '{') return std::unexpected(TemplateError::StrayBrace);
    std::string_view placeholder = text.substr(i + 1, close - i - 1);
    std::size_t colon = placeholder.find(':');
    // With no colon, substr(0, npos) takes the whole placeholder as the name, and the empty
    // specification gives the defaults.
    std::string_view name = placeholder.substr(0, colon);
    if (name.empty()) return std::unexpected(TemplateError::EmptyPlaceholder);
    auto format = parse_spec(colon == std::string_view::npos ? std::string_view()
                                                             : placeholder.substr(colon + 1));
    if (!format) return std::unexpected(format.error());
    // The specification is parsed before the variable is looked up, so a bad specification is
    // reported even when the name is unknown.
    std::optional<std::string_view> value = variables(name);
    if (!value) return std::unexpected(TemplateError::UnknownVariable);
    if (auto appended = append_formatted(out, *value, *format); !appended) {
      return std::unexpected(appended.error());
    }
    i = close + 1;
  }
  return out;
}

}  // namespace palomint::openapi
