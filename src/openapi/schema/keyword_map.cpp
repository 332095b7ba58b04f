#include "openapi/schema/keyword_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "json/numbers.h"
#include "json/utf8.h"
#include "jsonschema/types.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/triviality.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

std::string_view unsupported_reason_name(UnsupportedReason reason) {
  return reason == UnsupportedReason::InvalidPattern ? "invalid_pattern" : "untraceable_media_type";
}

bool KeywordEntry::covered() const {
  switch (kind) {
    case KeywordEntryKind::Unsupported:
      return false;
    case KeywordEntryKind::AnnotationValue:
      return valid > 0 && invalid > 0;
    default:
      break;
  }
  switch (satisfiability()) {
    case Satisfiability::Positive:
      return valid > 0;
    case Satisfiability::Negative:
      return invalid > 0;
    case Satisfiability::Normal:
      break;
  }
  return valid > 0 && invalid > 0;
}

KeywordMap::KeywordMap(const KeywordMap& other) : complete(other.complete) {
  keys_.reserve(other.keys_.size());
  entries_.reserve(other.entries_.size());
  states_.reserve(other.states_.size());
  index_.reserve(other.index_.size());
  for (std::size_t slot = 0; slot < other.size(); ++slot) {
    append(other.keys_[slot], other.entries_[slot]);
  }
}

KeywordMap& KeywordMap::operator=(const KeywordMap& other) {
  if (this != &other) *this = KeywordMap(other);
  return *this;
}

std::string_view KeywordMap::store_key(std::string_view key) {
  if (key.empty()) return {};
  if (key.size() > chunk_left_) {
    // Chunks grow with the map, so a small schema costs little and a large one few allocations.
    constexpr std::size_t kFirstChunk = 256;
    constexpr std::size_t kLargestChunk = 64 * 1024;
    chunk_size_ = chunk_size_ == 0 ? kFirstChunk : std::min(chunk_size_ * 2, kLargestChunk);
    std::size_t size = std::max(chunk_size_, key.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    chunk_next_ = chunks_.back().get();
    chunk_left_ = size;
  }
  std::memcpy(chunk_next_, key.data(), key.size());
  std::string_view stored(chunk_next_, key.size());
  chunk_next_ += key.size();
  chunk_left_ -= key.size();
  return stored;
}

std::size_t KeywordMap::append(std::string_view key, const KeywordEntry& entry) {
  std::size_t slot = entries_.size();
  std::string_view stored = store_key(key);
  keys_.push_back(stored);
  entries_.push_back(entry);
  states_.emplace_back();
  index_.emplace(stored, static_cast<std::uint32_t>(slot));
  refresh(slot);
  return slot;
}

void KeywordMap::refresh(std::size_t slot) {
  const KeywordEntry& entry = entries_[slot];
  std::string_view key = keys_[slot];
  std::uint8_t flags = 0;
  if (entry.valid > 0) flags |= EntryState::kValid;
  if (entry.invalid > 0) flags |= EntryState::kInvalid;
  if (entry.covered()) flags |= EntryState::kCovered;
  if (entry.first_covered != 0.0) flags |= EntryState::kTimed;
  if (key.empty()) flags |= EntryState::kRoot;
  if (key == "/$ref") flags |= EntryState::kRootRef;
  states_[slot] = EntryState{entry.kind, flags};
}

std::optional<KeywordEntry> KeywordMap::insert_or_replace(std::string key, KeywordEntry entry) {
  if (std::optional<std::size_t> slot = find(key)) {
    KeywordEntry previous = entries_[*slot];
    update_at(*slot, [&](KeywordEntry& stored) { stored = entry; });
    return previous;
  }
  append(key, entry);
  return std::nullopt;
}

void KeywordMap::insert_if_absent(std::string_view key, KeywordEntryKind kind,
                                  std::uint8_t requirement) {
  if (index_.contains(key)) return;
  KeywordEntry entry;
  entry.kind = kind;
  entry.requirement = requirement;
  append(key, entry);
}

std::optional<std::size_t> KeywordMap::find(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

const KeywordEntry* KeywordMap::get(std::string_view key) const {
  std::optional<std::size_t> slot = find(key);
  return slot ? &entries_[*slot] : nullptr;
}

void KeywordMap::shrink_to_fit() {
  keys_.shrink_to_fit();
  entries_.shrink_to_fit();
  states_.shrink_to_fit();
  index_.rehash(0);
}

std::vector<std::string> KeywordMap::collect_map_keys() const {
  return std::vector<std::string>(keys_.begin(), keys_.end());
}

namespace {

// Deeper than any schema a person writes; reached only through long reference chains or
// generated documents, where it must not exhaust the stack.
constexpr int kMaxEntryDepth = 512;

using Kind = KeywordEntryKind;
using jsonschema::JsonType;

Satisfiability positive_if(bool condition) {
  return condition ? Satisfiability::Positive : Satisfiability::Normal;
}

// "0", "+0", "000": the unsigned 64-bit reading of the text gives zero.
bool reads_as_zero(const json::Value& value) {
  if (!value.is_number()) return false;
  std::optional<std::uint64_t> reading = json::read_u64(value.number_text());
  return reading && *reading == 0;
}

class Builder {
 public:
  Builder(const json::Value& root, std::uint8_t draft, VisitedTargets& visited, KeywordMap& map)
      : root_(root), draft_(draft), visited_(visited), map_(map) {}

  std::optional<std::string> enter(const json::Value& schema, const std::string& p, int depth) {
    if (depth > kMaxEntryDepth) return fmt::format("Schema nesting too deep at {}", p);
    if (schema.is_object() && !schema.empty()) {
      const json::Value* ref = draft_ < 3 ? schema.find("$ref") : nullptr;
      if (ref != nullptr) {
        if (auto error = member(p, "$ref", *ref, depth)) return error;
      } else {
        for (const json::Member& m : schema.members()) {
          if (auto error = member(p, m.name(), m.value, depth)) return error;
        }
      }
    }
    Satisfiability root = accepts_everything(schema)   ? Satisfiability::Positive
                          : rejects_everything(schema) ? Satisfiability::Negative
                                                       : Satisfiability::Normal;
    map_.insert_if_absent(p, Kind::SchemaRoot, root);
    return std::nullopt;
  }

 private:
  void entry(const std::string& q, Kind kind, Satisfiability requirement) {
    map_.insert_if_absent(q, kind, requirement);
  }

  std::optional<std::string> each_element(const json::Value& array, const std::string& q,
                                          int depth) {
    std::size_t i = 0;
    for (const json::Value& element : array.items()) {
      if (auto error = enter(element, join_pointer(q, std::to_string(i++)), depth + 1))
        return error;
    }
    return std::nullopt;
  }

  std::optional<std::string> member(const std::string& p, std::string_view k, const json::Value& v,
                                    int depth) {
    std::string q = join_pointer(p, k);
    if (k == "if" || k == "then" || k == "else" || k == "contains" || k == "propertyNames") {
      return enter(v, q, depth + 1);
    }
    if (k == "not") {
      if (v.is_bool() ? v.as_bool() : (v.is_object() && v.empty())) {
        entry(q, Kind::Keyword, Satisfiability::Negative);
        return std::nullopt;
      }
      return enter(v, q, depth + 1);
    }
    if (k == "items" || k == "prefixItems") {
      if (v.is_array()) {
        if (auto error = each_element(v, q, depth)) return error;
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      if (k == "items") return enter(v, q, depth + 1);
      entry(q, Kind::Keyword, Satisfiability::Normal);
      return std::nullopt;
    }
    if (k == "allOf" || k == "anyOf" || k == "oneOf") {
      if (!v.is_array()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      if (auto error = each_element(v, q, depth)) return error;
      auto elements = v.items();
      bool positive = false;
      if (k == "allOf") {
        positive = elements.size() == 1 ||
                   std::all_of(elements.begin(), elements.end(),
                               [](const json::Value& e) { return accepts_everything(e); });
      } else if (k == "anyOf") {
        positive = std::any_of(elements.begin(), elements.end(),
                               [](const json::Value& e) { return accepts_everything(e); }) ||
                   any_of_types_cover_everything(elements);
      }
      entry(q, Kind::Keyword, positive_if(positive));
      return std::nullopt;
    }
    if (k == "properties" || k == "patternProperties") {
      if (!v.is_object()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      bool all_accept = true;
      for (const json::Member& m : v.members()) {
        if (auto error = enter(m.value, join_pointer(q, m.name()), depth + 1)) return error;
        all_accept = all_accept && accepts_everything(m.value);
      }
      entry(q, Kind::Keyword, positive_if(all_accept));
      return std::nullopt;
    }
    if (k == "additionalProperties" || k == "additionalItems" || k == "unevaluatedProperties" ||
        k == "unevaluatedItems") {
      if (!accepts_everything(v)) return enter(v, q, depth + 1);
      if (v.is_object() && !v.empty()) {
        if (auto error = enter(v, q, depth + 1)) return error;
      }
      entry(q, Kind::Keyword, Satisfiability::Positive);
      return std::nullopt;
    }
    if (k == "dependencies" || k == "dependentSchemas" || k == "dependentRequired") {
      if (v.is_object() && !v.empty()) {
        for (const json::Member& m : v.members()) {
          std::string named = join_pointer(q, m.name());
          if (m.value.is_array()) {
            for (std::size_t i = 0; i < m.value.size(); ++i) {
              entry(join_pointer(named, std::to_string(i)), Kind::ListMember,
                    Satisfiability::Normal);
            }
            entry(named, Kind::ListMember, Satisfiability::Normal);
          } else if (auto error = enter(m.value, named, depth + 1)) {
            return error;
          }
        }
      }
      entry(q, Kind::Keyword, Satisfiability::Normal);
      return std::nullopt;
    }
    if (k == "enum" || k == "type" || k == "required") {
      if (!v.is_array()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      Satisfiability member_requirement =
          k == "required" ? Satisfiability::Normal : Satisfiability::Positive;
      std::uint8_t types = 0;
      for (std::size_t i = 0; i < v.size(); ++i) {
        entry(join_pointer(q, std::to_string(i)), Kind::ListMember, member_requirement);
        if (v.items()[i].is_string()) types |= JsonType::from_name(v.items()[i].as_string()).bits();
      }
      entry(q, Kind::Keyword, positive_if(k == "type" && types == 127));
      return std::nullopt;
    }
    if (k == "$ref") {
      if (!v.is_string()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      return reference(v.as_string(), q);
    }
    if (k == "default" || k == "example") {
      map_.insert_if_absent(q, Kind::AnnotationValue, std::uint8_t{0});
      return std::nullopt;
    }
    if (k == "format") {
      bool trivial = v.is_string() && (v.as_string() == "binary" || v.as_string() == "byte");
      entry(q, Kind::Keyword, positive_if(trivial));
      return std::nullopt;
    }
    if (k == "pattern") {
      Satisfiability requirement = Satisfiability::Normal;
      if (v.is_string()) {
        if (pattern_matches_everything(v.as_string())) {
          requirement = Satisfiability::Positive;
        } else if (pattern_never_matches(v.as_string())) {
          requirement = Satisfiability::Negative;
        }
      }
      entry(q, Kind::Keyword, requirement);
      return std::nullopt;
    }
    if (k == "exclusiveMaximum" || k == "exclusiveMinimum" || k == "uniqueItems") {
      entry(q, Kind::Keyword, positive_if(v.is_bool() && !v.as_bool()));
      return std::nullopt;
    }
    if (k == "nullable" || k == "x-nullable") {
      entry(q, Kind::Keyword, positive_if(v.is_bool() && v.as_bool()));
      return std::nullopt;
    }
    if (k == "minLength" || k == "minItems" || k == "minProperties") {
      entry(q, Kind::Keyword, positive_if(reads_as_zero(v)));
      return std::nullopt;
    }
    static constexpr std::string_view kPlain[] = {
        "const",       "maximum",         "minimum",          "maxLength",
        "maxItems",    "maxProperties",   "multipleOf",       "minContains",
        "maxContains", "contentEncoding", "contentMediaType", "$recursiveRef",
        "$dynamicRef"};
    if (std::find(std::begin(kPlain), std::end(kPlain), k) != std::end(kPlain)) {
      entry(q, Kind::Keyword, Satisfiability::Normal);
    }
    return std::nullopt;
  }

  std::optional<std::string> reference(std::string_view text, const std::string& q) {
    std::expected<std::string, json::Utf8Error> pointer = fragment_pointer(text);
    if (!pointer) return std::string("Invalid percent encoding");
    const json::Value* target = referencing::pointer_lookup(root_, *pointer);
    if (target == nullptr) return fmt::format("Failed to resolve {}", *pointer);
    RefChain chain{target};
    Satisfiability requirement = accepts_everything_through_refs(*target, root_, chain)
                                     ? Satisfiability::Positive
                                 : rejects_everything(*target) ? Satisfiability::Negative
                                                               : Satisfiability::Normal;
    // Targets are entered after the current walk, not inside it: a long chain of
    // definitions referring to each other must not deepen the recursion.
    if (visited_.insert(target).second) pending_.push_back({target, std::move(*pointer)});
    entry(q, Kind::Keyword, requirement);
    return std::nullopt;
  }

  const json::Value& root_;
  std::uint8_t draft_;
  VisitedTargets& visited_;
  KeywordMap& map_;

 public:
  struct Pending {
    const json::Value* target;
    std::string location;
  };
  std::vector<Pending> pending_;
};

}  // namespace

std::optional<std::string> build_keyword_map(const json::Value& root, const json::Value& schema,
                                             std::uint8_t draft, VisitedTargets& visited,
                                             std::string location, KeywordMap& map) {
  Builder builder(root, draft, visited, map);
  if (auto error = builder.enter(schema, location, 0)) return error;
  while (!builder.pending_.empty()) {
    Builder::Pending next = std::move(builder.pending_.back());
    builder.pending_.pop_back();
    if (auto error = builder.enter(*next.target, next.location, 0)) return error;
  }
  return std::nullopt;
}

namespace {

static_assert(std::endian::native == std::endian::little, "segment_less reads words little-endian");

// Orders locations segment by segment, so every location is followed directly by the
// locations nested in it ("/" sorts below every other byte).
bool segment_less(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Locations share long prefixes; skip equal words before looking at single bytes.
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      i += static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
      break;
    }
    i += 8;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

bool is_nested(std::string_view candidate, std::string_view location) {
  return candidate.size() > location.size() && candidate.starts_with(location) &&
         candidate[location.size()] == '/';
}

}  // namespace

void promote_positive_entries(KeywordMap& map) {
  std::vector<std::pair<std::string_view, std::size_t>> sorted;
  sorted.reserve(map.size());
  for (std::size_t slot = 0; slot < map.size(); ++slot) sorted.emplace_back(map.key_at(slot), slot);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return segment_less(a.first, b.first); });

  // The nearest location each one is nested in, found with the stack of open ancestors.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> parent(sorted.size(), kNone);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    while (!open.empty() && !(sorted[open.back()].first.empty()
                                  ? !sorted[i].first.empty()
                                  : is_nested(sorted[i].first, sorted[open.back()].first))) {
      open.pop_back();
    }
    if (!open.empty()) parent[i] = open.back();
    open.push_back(i);
  }

  // Every location comes after the locations nested in it when walked backwards, so their
  // promotions are settled before it looks at them; each passes its verdict to its parent.
  struct Below {
    bool any_keyword = false;
    bool all_positive = true;
  };
  std::vector<Below> below(sorted.size());
  for (std::size_t i = sorted.size(); i-- > 0;) {
    const std::size_t slot = sorted[i].second;
    const KeywordEntry& entry = map.entry_at(slot);
    bool candidate = (entry.kind == Kind::Keyword || entry.kind == Kind::SchemaRoot) &&
                     entry.satisfiability() == Satisfiability::Normal;
    if (candidate && below[i].any_keyword && below[i].all_positive) {
      map.update_at(slot, [](KeywordEntry& promoted) {
        promoted.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
      });
    }
    if (parent[i] == kNone) continue;
    Below& up = below[parent[i]];
    bool positive = entry.satisfiability() == Satisfiability::Positive;
    up.any_keyword = up.any_keyword || below[i].any_keyword || entry.kind == Kind::Keyword;
    // A subschema that can fail (false, say) has no keyword of its own to say so.
    bool blocks = (entry.kind == Kind::Keyword || entry.kind == Kind::SchemaRoot) && !positive;
    up.all_positive = up.all_positive && below[i].all_positive && !blocks;
  }
}

void add_unsupported_patterns(KeywordMap& map, std::span<const RemovedPattern> removed) {
  for (const RemovedPattern& pattern : removed) {
    KeywordEntry entry;
    entry.kind = Kind::Unsupported;
    entry.requirement = static_cast<std::uint8_t>(UnsupportedReason::InvalidPattern);
    map.insert_or_replace(pattern.location, entry);
  }
  // Every builder ends with this step; its map takes no more keys from here on.
  map.shrink_to_fit();
}

}  // namespace palomint::openapi
