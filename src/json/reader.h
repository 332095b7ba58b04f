// Readers of JSON and YAML text into the document value.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "json/value.h"

namespace palomint::json {

// Exactly one JSON value followed by nothing but space, tab, line feed or carriage return;
// at most kMaxDepth levels of nesting; numbers keep their text; object members with a
// repeated name keep the last value. The error is a description followed by
// " at line {} column {}".
[[nodiscard]] std::expected<Value, std::string> read_json(std::string_view text);

// Exactly one YAML document, read with the YAML 1.2 core schema: plain scalars resolve to
// null, booleans, integers (decimal, 0o octal, 0x hexadecimal) and floats, everything
// else is a string; mapping keys are taken as their text, so `200:` is the key "200".
// ".inf" and ".nan", which JSON cannot hold, stay strings. Aliases share the anchored
// value; their total expansion is bounded so a small file cannot describe a huge tree, and
// the value with its aliases expanded nests at most kMaxDepth levels, as JSON text does.
[[nodiscard]] std::expected<Value, std::string> read_yaml(std::string_view text);

// Whether a reader's error is the one of a value nested deeper than kMaxDepth levels.
[[nodiscard]] bool nests_too_deep(std::string_view error) noexcept;

// A question the readers below ask every few thousand values; once it answers yes they stop
// with the error "called off" (a load that Ctrl-C ended need not read the rest).
using StopCheck = bool (*)() noexcept;
[[nodiscard]] std::expected<Value, std::string> read_json(std::string_view text, StopCheck stop);
[[nodiscard]] std::expected<Value, std::string> read_yaml(std::string_view text, StopCheck stop);

}  // namespace palomint::json
