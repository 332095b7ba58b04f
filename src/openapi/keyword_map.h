// The inventory of keyword locations that a test suite can cover in one tracked schema, each
// with its own counters, keyed by JSON-pointer text relative to that schema.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/text_map.h"
#include "json/value.h"

namespace palomint::openapi {

enum class KeywordEntryKind : std::uint8_t {
  Keyword = 0,
  ListMember = 1,
  AnnotationValue = 2,
  SchemaRoot = 3,
  Unsupported = 4,
};

// The requirement of Keyword, ListMember and SchemaRoot entries.
enum class Satisfiability : std::uint8_t {
  Normal = 0,    // can pass and fail: covered by one of each
  Positive = 1,  // can never fail: covered by one valid outcome
  Negative = 2,  // can never pass: covered by one invalid outcome
};

// The requirement byte of Unsupported entries.
enum class UnsupportedReason : std::uint8_t {
  InvalidPattern = 0,
  UntraceableMediaType = 1,
};

std::string_view unsupported_reason_name(UnsupportedReason reason);

struct KeywordEntry {
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  std::uint64_t not_applicable = 0;
  double first_covered = 0.0;  // seconds since the Unix epoch; 0 means never
  KeywordEntryKind kind = KeywordEntryKind::Keyword;
  std::uint8_t requirement = 0;  // Satisfiability or UnsupportedReason, by kind

  Satisfiability satisfiability() const { return static_cast<Satisfiability>(requirement); }
  // Whether the counters meet what the kind and requirement ask.
  bool covered() const;
};

// A "pattern" keyword that had to be removed for the schema's validator to compile.
struct RemovedPattern {
  std::string location;  // JSON pointer of the keyword, ending in "/pattern"
  json::Value value;
};

struct KeywordMap {
  json::TextMap<KeywordEntry> entries;
  // Set once every Keyword entry is covered; never cleared.
  bool complete = false;

  // Stores the entry, returning the one it replaced.
  std::optional<KeywordEntry> insert_or_replace(std::string key, KeywordEntry entry);
  // A new entry with zero counters, unless the key is present already (the first one wins).
  void insert_if_absent(std::string_view key, KeywordEntryKind kind, std::uint8_t requirement);
  void insert_if_absent(std::string_view key, KeywordEntryKind kind, Satisfiability requirement) {
    insert_if_absent(key, kind, static_cast<std::uint8_t>(requirement));
  }
  const KeywordEntry* get(std::string_view key) const;
  KeywordEntry* get(std::string_view key);
  // Every key, in the map's own order.
  std::vector<std::string> collect_map_keys() const;
};

// Schema values already entered as reference targets, by their place within the root.
using VisitedTargets = absl::flat_hash_set<const json::Value*>;

// Enters `schema` at `location` and everything reachable from it: keyword locations with
// their kind and requirement, subschemas, and reference targets at their own pointers.
// `root` is the tracked (hydrated) schema that references resolve in; `draft` is the code
// the validator was built with. The error is the text of a build problem: a reference that
// does not decode or resolve inside `root`, or nesting beyond what any real schema needs.
std::optional<std::string> build_keyword_map(const json::Value& root, const json::Value& schema,
                                             std::uint8_t draft, VisitedTargets& visited,
                                             std::string location, KeywordMap& map);

// Raises a Keyword or SchemaRoot location whose nested locations can all never fail.
void promote_positive_entries(KeywordMap& map);

// Marks each removed pattern's location Unsupported (invalid_pattern).
void add_unsupported_patterns(KeywordMap& map, std::span<const RemovedPattern> removed);

// Reference text as a pointer: leading "#" removed, percent escapes decoded (a "%" without
// two hexadecimal digits stays). None when the result is not UTF-8.
std::optional<std::string> reference_pointer(std::string_view reference);

}  // namespace palomint::openapi
