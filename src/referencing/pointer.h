// JSON pointers (RFC 6901): lookup, escaping of reference tokens, and percent-encoding of
// fragments. Shared by the registry, the validator, the specification model and the reports.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace palomint::referencing {

// The value the pointer designates, or null. The empty pointer is the value itself; any
// other pointer must start with "/". Array steps take plain decimal indexes only.
const json::Value* pointer_lookup(const json::Value& root, std::string_view pointer) noexcept;

// A token with "~1" read as "/" and "~0" as "~", left to right. Tokens without "~" come back
// as the same view; others are copied into `scratch`, which the result then views.
std::string_view unescape_pointer_segment(std::string_view token, std::string& scratch);

// Appends the token with every "~" written "~0" and every "/" written "~1".
void write_escaped_segment(std::string& out, std::string_view token);

// A character that URI fragments hold as it is (RFC 3986; "%" excluded).
bool is_fragment_char(char c) noexcept;

// Appends the text with every character outside the fragment set percent-encoded ("?" and
// "%" included, so an encoded text is encoded again).
void percent_encode_fragment(std::string_view text, std::string& out);

}  // namespace palomint::referencing
