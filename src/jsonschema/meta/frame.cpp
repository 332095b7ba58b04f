/*
 * Builds the errors that the meta-schema checks report and the text tests they rely on. Each error
 * maker wraps one ValidationErrorKind through meta_error, which sets an empty evaluation path,
 * borrows the checked value, takes the instance location and records the meta-schema path as the
 * keyword location. A regular expression is judged by translating it from ECMA syntax, and it is
 * compiled with the backtracking engine only when look-arounds or back-references appear; each
 * thread keeps its last 16 verdicts. URIs are parsed with uriparser, and the seven simple type
 * names are both tested directly and offered as a shared JSON array.
 */
#include "jsonschema/meta/frame.h"

#include <uriparser/Uri.h>

#include <fmt/format.h>
#include <algorithm>
#include <new>

#include "json/never_destroyed.h"
#include "json/reader.h"
#include "jsonschema/regex/regex.h"
#include "jsonschema/unique_items.h"

namespace palomint::jsonschema {

namespace {

using Kind = ValidationErrorKind;

// The meta-schema path goes last, as the keyword location, and the evaluation path is always
// empty.
BoxedValidationError meta_error(std::string_view path, ValidationErrorKind kind, Location location,
                                const json::Value& value) {
  return std::make_unique<ValidationError>(EvaluationPath(), std::move(kind),
                                           ErrorInstance::borrowed(value), std::move(location),
                                           Location(path));
}

// Look-arounds and back-references need the backtracking engine, which refuses some of
// them (a look-behind of variable length). A false alarm only costs one compile.
bool needs_backtracking(std::string_view translated) {
  // An escape consumes the character after it, so an escaped parenthesis such as \(?= is not read
  // as a look-ahead. The digits 1 to 9, \k and \g count as back-references, but \0 does not.
  for (std::size_t i = 0; i < translated.size(); ++i) {
    if (translated[i] == '\\' && i + 1 < translated.size()) {
      const char next = translated[++i];
      if ((next >= '1' && next <= '9') || next == 'k' || next == 'g') return true;
      continue;
    }
    // A lone backslash at the end falls through to this point and matches none of the prefixes.
    const std::string_view rest = translated.substr(i);
    if (rest.starts_with("(?=") || rest.starts_with("(?!") || rest.starts_with("(?<=") ||
        rest.starts_with("(?<!")) {
      return true;
    }
  }
  return false;
}

// A pattern that fails translation is invalid. One that translates and uses no backtracking
// feature is accepted without compiling. Otherwise the verdict is whether the backtracking build
// succeeds.
bool regex_verdict(std::string_view text) {
  auto translated = translate_ecma_pattern(text);
  if (!translated) return false;
  if (!needs_backtracking(translated->text())) return true;
  return BacktrackingRegex::build(translated->text(), PatternOptions{}).has_value();
}

// The last 16 verdicts of a thread; the 17th distinct text replaces the first.
struct RegexVerdictRing {
  static constexpr std::size_t kSize = 16;
  struct Entry {
    std::string text;
    bool verdict;
  };
  // Grows to kSize entries and is then overwritten in place at cursor.
  std::vector<Entry> entries;
  // The next slot to overwrite once entries is full. It cycles from 0 to 15.
  std::size_t cursor = 0;
  bool in_use = false;
};

}  // namespace

BoxedValidationError meta_type_error(std::string_view path, Location location,
                                     const json::Value& value, JsonType expected) {
  return meta_error(path, Kind::Type{expected}, std::move(location), value);
}

// A schema's root must be a boolean or an object, and the error names both at the meta-schema's
// /type.
BoxedValidationError meta_root_type_error(Location location, const json::Value& value) {
  return meta_error("/type", Kind::Type{JsonTypeSet{JsonType::Boolean, JsonType::Object}},
                    std::move(location), value);
}

// The required count is fixed at one item.
BoxedValidationError meta_min_items_error(std::string_view path, Location location,
                                          const json::Value& value) {
  return meta_error(path, Kind::MinItems{1}, std::move(location), value);
}

BoxedValidationError meta_unique_items_error(std::string_view path, Location location,
                                             const json::Value& value) {
  return meta_error(path, Kind::UniqueItems{}, std::move(location), value);
}

BoxedValidationError meta_minimum_error(std::string_view path, Location location,
                                        const json::Value& value, json::Value limit) {
  return meta_error(path, Kind::Minimum{std::move(limit)}, std::move(location), value);
}

// The path is fixed. A multipleOf that is not above limit is reported as an exclusive minimum.
BoxedValidationError meta_multiple_of_minimum_error(Location location, const json::Value& value,
                                                    json::Value limit) {
  return meta_error("/properties/multipleOf/exclusiveMinimum",
                    Kind::ExclusiveMinimum{std::move(limit)}, std::move(location), value);
}

// Goes through ValidationError::format, whose arguments start with the keyword location, unlike
// those of meta_error.
BoxedValidationError meta_format_error(std::string_view path, Location location,
                                       const json::Value& value, std::string_view format) {
  return ValidationError::format(Location(path), EvaluationPath(), std::move(location), value,
                                 format);
}

BoxedValidationError meta_any_of_error(std::string_view path, Location location,
                                       const json::Value& value, BranchErrorLists branches) {
  return meta_error(path, Kind::AnyOf{std::move(branches)}, std::move(location), value);
}

BoxedValidationError meta_pattern_error(std::string_view path, Location location,
                                        const json::Value& value, std::string_view pattern) {
  return meta_error(path, Kind::Pattern{std::string(pattern)}, std::move(location), value);
}

// A missing companion member is reported as a Required error that names it.
BoxedValidationError meta_dependency_error(std::string_view path, Location location,
                                           const json::Value& value, std::string_view missing) {
  return meta_error(path, Kind::Required{json::Value::string(missing)}, std::move(location), value);
}

// Reported at the empty path under the $schema keyword, with kMaxMetaDepth in the message.
BoxedValidationError meta_nesting_error(Location location, const json::Value& value) {
  return meta_error(
      "", Kind::Custom{"$schema", fmt::format("Schema nesting exceeds {} levels", kMaxMetaDepth)},
      std::move(location), value);
}

void push_branch_errors(BranchErrorLists& branches, MetaErrorList errors) {
  branches.push_back(std::move(errors));
}

// Zero as an unsigned integer value, suited to the json::Value limits that the minimum errors
// above take.
json::Value meta_zero() {
  return json::Value::unsigned_integer(0);
}

// Scans the ring linearly, so a hit costs at most 16 string compares. A hit does not move its
// entry, so eviction follows insertion order: after the 17th distinct text takes slot 0, the 18th
// takes slot 1, however often slot 0 was read.
bool meta_regex_is_valid(std::string_view text) {
  static json::ThreadOwned<RegexVerdictRing> rings;
  RegexVerdictRing& ring = rings.get_or_throw();
  // Held for the whole call, across regex_verdict, so a nested call on the same thread meets the
  // mark.
  const MetaInUse hold(ring.in_use, "meta-schema regex verdicts already in use");
  for (const RegexVerdictRing::Entry& entry : ring.entries) {
    if (entry.text == text) return entry.verdict;
  }
  const bool verdict = regex_verdict(text);
  if (ring.entries.size() < RegexVerdictRing::kSize) {
    ring.entries.push_back({std::string(text), verdict});
  } else {
    ring.entries[ring.cursor] = {std::string(text), verdict};
    ring.cursor = (ring.cursor + 1) % RegexVerdictRing::kSize;
  }
  return verdict;
}

// Overwrites any earlier verdict stored for the same text.
void meta_format_cache_insert(MetaFormatCache& cache, std::string_view text, bool verdict) {
  cache.insert_or_assign(std::string(text), verdict);
}

bool meta_parse_uri(std::string_view text, bool require_scheme) {
  // Any byte of 0x80 or above rejects the text before parsing, so non-ASCII characters never reach
  // uriparser.
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return false;
  }
  // An empty view may hold a null data pointer. kEmpty gives uriparser a real pointer whose start
  // equals its end, so empty text is still parsed.
  static constexpr char kEmpty[] = "";
  const char* first = text.empty() ? kEmpty : text.data();
  UriUriA uri{};
  const char* error_pos = nullptr;
  const int rc = uriParseSingleUriExA(&uri, first, first + text.size(), &error_pos);
  // Memory running out is the check's failure, never a fault of the text.
  if (rc == URI_ERROR_MALLOC) throw std::bad_alloc();
  // Any other parse error means the text is not a URI.
  if (rc != URI_SUCCESS) return false;
  // A scheme is present when its text range was set. The parsed members are freed before the
  // result is returned.
  const bool has_scheme = uri.scheme.first != nullptr;
  uriFreeUriMembersA(&uri);
  // For example, "a/b" has no scheme, so it passes only when require_scheme is false.
  return has_scheme || !require_scheme;
}

// Matches only strings equal, byte for byte, to one of the seven names.
bool is_simple_type_name(const json::Value& value) noexcept {
  if (!value.is_string()) return false;
  static constexpr std::array<std::string_view, 7> kNames = {"array",  "boolean", "integer", "null",
                                                             "number", "object",  "string"};
  const std::string_view text = value.as_string();
  return std::find(kNames.begin(), kNames.end(), text) != kNames.end();
}

// Parsed once from a literal and never destroyed, so the returned reference stays valid at exit. A
// parse that fails or does not yield an array raises an internal error. The names are the same
// seven that is_simple_type_name accepts.
const json::Value& meta_simple_types() {
  static const NeverDestroyed<json::Value> types([] {
    auto parsed =
        json::read_json(R"(["array","boolean","integer","null","number","object","string"])");
    if (!parsed || !parsed->is_array()) throw_internal_error("Failed to parse enum options");
    return std::move(*parsed);
  }());
  return *types;
}

}  // namespace palomint::jsonschema
