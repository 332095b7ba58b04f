/*
 * Loads a specification's text from a file or by HTTP GET, decides from a path's extension whether
 * YAML is tried first, and parses text as JSON or YAML with the other format as fallback. File
 * text must be valid UTF-8 or it is rejected, while fetched text is converted lossily and never
 * fails that way. Failures come back as SpecLoadError values that text() renders.
 * description_problem checks a parsed value for an "openapi" or "swagger" member.
 */
#include "openapi/build/spec_text.h"

#include <fmt/format.h>
#include <cerrno>

#include "http/cancel.h"
#include "http/client.h"
#include "json/file.h"
#include "json/reader.h"
#include "json/utf8.h"

namespace palomint::openapi {

std::string SpecLoadError::text() const {
  switch (kind) {
    case Kind::ReadFile:
      return fmt::format("Failed to read file: {}", detail);
    case Kind::Parse:
      return fmt::format("Parse error:\n  JSON: {}\n  YAML: {}", json_error, yaml_error);
    case Kind::Fetch:
      // Fetch errors carry only the client's message, so it is returned as is.
      break;
  }
  return detail;
}

namespace {

SpecLoadError read_error(std::string detail, bool not_found = false) {
  SpecLoadError error;
  error.kind = SpecLoadError::Kind::ReadFile;
  error.not_found = not_found;
  error.detail = std::move(detail);
  return error;
}

}  // namespace

std::expected<std::string, SpecLoadError> read_spec_file(std::string_view path) {
  auto content = json::read_whole_file(path);
  if (!content) {
    // ENOENT is recorded as not_found so that a missing file can be told apart from other read
    // failures.
    return std::unexpected(
        read_error(std::move(content.error().text), content.error().error_number == ENOENT));
  }
  // Valid UTF-8 is enforced here, unlike fetched text, which is repaired instead.
  if (!json::is_valid_utf8(*content)) {
    return std::unexpected(read_error("stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

bool prefers_yaml(std::string_view path) {
  // The last component, ignoring "." components and repeated or trailing separators.
  std::string_view last;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t slash = path.find('/', i);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    std::string_view component = path.substr(i, end - i);
    // Empty components from repeated or trailing slashes and "." are skipped, so "a/./b.yaml/"
    // yields "b.yaml" and returns true.
    if (!component.empty() && component != ".") last = component;
    i = end + 1;
  }
  if (last.empty() || last == "..") return false;
  std::size_t dot = last.rfind('.');
  // A name like ".yaml" has its only dot at 0, so it counts as having no extension and returns
  // false.
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view extension = last.substr(dot + 1);
  return extension == "yml" || extension == "yaml";
}

std::expected<std::string, SpecLoadError> fetch_spec_text(std::string_view url) {
  auto body = http::http_get(url);
  if (!body) {
    SpecLoadError error;
    error.kind = SpecLoadError::Kind::Fetch;
    error.detail = std::move(body.error().message);
    return std::unexpected(std::move(error));
  }
  return json::utf8_lossy(*body);
}

std::optional<std::string> description_problem(const json::Value& document) {
  if (document.is_object()) {
    if (document.find("openapi") != nullptr || document.find("swagger") != nullptr) {
      return std::nullopt;
    }
    const auto members = document.members();
    if (members.empty()) return "the document is an empty object";
    std::string names;
    constexpr std::size_t kShown = 5;
    // Only the first five names are listed; with seven members the text ends in " and 2 more".
    for (std::size_t i = 0; i < members.size() && i < kShown; ++i) {
      if (i > 0) names += ", ";
      names += fmt::format("\"{}\"", members[i].name());
    }
    if (members.size() > kShown) names += fmt::format(" and {} more", members.size() - kShown);
    return fmt::format("its members are {}", names);
  }
  const std::string_view found = document.is_array()    ? "an array"
                                 : document.is_string() ? "a string"
                                 : document.is_number() ? "a number"
                                 : document.is_bool()   ? "a boolean"
                                                        : "empty (null)";
  return fmt::format("the document is {}", found);
}

std::expected<json::Value, SpecLoadError> parse_spec_text(std::string_view text, bool prefer_yaml) {
  // A large text takes longer to read than Ctrl-C may wait.
  const json::StopCheck stop = &http::cancelled;
  auto first = prefer_yaml ? json::read_yaml(text, stop) : json::read_json(text, stop);
  if (first) return std::move(*first);
  auto second = prefer_yaml ? json::read_json(text, stop) : json::read_yaml(text, stop);
  if (second) return std::move(*second);
  SpecLoadError error;
  error.kind = SpecLoadError::Kind::Parse;
  // The first attempt used the preferred format, so the errors are swapped back to their own
  // fields: with prefer_yaml, first holds the YAML error and second the JSON error.
  error.json_error = prefer_yaml ? std::move(second.error()) : std::move(first.error());
  error.yaml_error = prefer_yaml ? std::move(first.error()) : std::move(second.error());
  return std::unexpected(std::move(error));
}

}  // namespace palomint::openapi
