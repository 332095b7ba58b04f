// Turning a specification file or URL into text, and text into a document value.
// Plain functions without state; none of them touches the interpreter, since loading from
// a URL runs with the calling thread detached.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace palomint::openapi {

struct SpecLoadError {
  enum class Kind { ReadFile, Parse, Fetch };
  Kind kind = Kind::ReadFile;
  bool not_found = false;  // ReadFile: the file does not exist (ENOENT)
  std::string detail;      // ReadFile: the system error's own text; Fetch: the client's text
  std::string json_error;  // Parse
  std::string yaml_error;  // Parse

  // "Failed to read file: {}", "Parse error:\n  JSON: {}\n  YAML: {}", or the client's text.
  std::string text() const;
};

[[nodiscard]] std::expected<std::string, SpecLoadError> read_spec_file(std::string_view path);
bool prefers_yaml(std::string_view path);
[[nodiscard]] std::expected<std::string, SpecLoadError> fetch_spec_text(std::string_view url);
// What makes a loaded document no API description (it has neither an "openapi" nor a
// "swagger" member), said for an error message; none when it is one.
std::optional<std::string> description_problem(const json::Value& document);

[[nodiscard]] std::expected<json::Value, SpecLoadError> parse_spec_text(std::string_view text,
                                                                        bool prefer_yaml);

}  // namespace palomint::openapi
