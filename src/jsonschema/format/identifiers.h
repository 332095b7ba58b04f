// UUIDs, JSON pointers and relative JSON pointers, and the "regex" format's check with its
// per-validation verdict cache.
#pragma once

#include <string_view>

namespace palomint::jsonschema {

class ValidationContext;

// 8-4-4-4-12 hexadecimal digits in any case; version and variant are not checked.
bool is_valid_uuid(std::string_view text) noexcept;
// RFC 6901: empty, or "/"-led reference tokens where "~" escapes only "0" and "1".
bool is_valid_json_pointer(std::string_view text) noexcept;
// A non-negative integer without leading zeros, then nothing, "#", or a JSON pointer.
bool is_valid_relative_json_pointer(std::string_view text) noexcept;
// Whether the text is an ECMA-262 pattern the backtracking engine builds; the verdict is
// kept in the context for the rest of the validation.
bool is_valid_regex(std::string_view text, ValidationContext& context);

}  // namespace palomint::jsonschema
