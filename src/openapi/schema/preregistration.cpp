/*
 * Fills a KeywordMap with Positive entries at JSON-pointer locations of a schema. PositiveWalk
 * does most of the work: from a start location it marks "type", "anyOf", "oneOf" and "$ref"
 * keywords that accept a string, and marks whole subschemas (SchemaRoot) when nothing else in them
 * asserts. The public entry points choose where it starts: each property of a form body, or each
 * reachable "propertyNames" subschema found by scan_schema_keywords. A binary body instead gets
 * its root, /type and /format registered directly. References resolve into the root through
 * follow, and each entry is keyed by the target's own location.
 */
#include "openapi/schema/preregistration.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "json/hash_tables.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/triviality.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

// Deeper than any hand-written schema; a generated one stops being walked there.
constexpr int kMaxWalkDepth = 512;

// Builds an entry of the given kind whose requirement byte holds Satisfiability::Positive; every
// registration in this file goes through it.
KeywordEntry positive(KeywordEntryKind kind) {
  KeywordEntry entry;
  entry.kind = kind;
  entry.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
  return entry;
}

// True for "type": "string" or for an array naming "string" among others, e.g. ["integer",
// "string"]; false for an absent keyword (null) or any other value.
bool type_names_string(const json::Value* type) {
  if (type == nullptr) return false;
  if (type->is_string()) return type->as_string() == "string";
  if (!type->is_array()) return false;
  return std::any_of(type->items().begin(), type->items().end(), [](const json::Value& t) {
    return t.is_string() && t.as_string() == "string";
  });
}

// True when each member is `allowed` or an annotation key; callers use it to register the whole
// subschema, not only the keyword. With allowed "type", {"type": "string", "title": "x"} gives
// true, and adding "maxLength" gives false.
bool only_annotations_besides(const json::Value& object, std::string_view allowed) {
  return std::all_of(object.members().begin(), object.members().end(), [&](const json::Member& m) {
    return m.name() == allowed || is_annotation_key(m.name());
  });
}

// A resolved reference: the node it designates inside the root, and the decoded pointer to it,
// which keys the entries made under the target.
struct Target {
  const json::Value* value;
  std::string location;
};

// A string "$ref" followed into `root`: leading "#" removed, percent-decoded, looked up.
std::optional<Target> follow(const json::Value& root, const json::Value& ref) {
  if (!ref.is_string()) return std::nullopt;
  std::expected<std::string, json::Utf8Error> pointer = fragment_pointer(ref.as_string());
  if (!pointer) return std::nullopt;
  const json::Value* value = referencing::pointer_lookup(root, *pointer);
  if (value == nullptr) return std::nullopt;
  return Target{value, std::move(*pointer)};
}

// Registers Positive entries for the parts of one subschema that a string satisfies. Each instance
// serves one walk, so its set of followed targets starts empty every time.
class PositiveWalk {
 public:
  PositiveWalk(const json::Value& root, KeywordMap& map) : root_(root), map_(map) {}

  void walk(const json::Value& schema, const std::string& p, int depth) {
    if (!schema.is_object() || depth > kMaxWalkDepth) return;
    if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
      std::optional<Target> target = follow(root_, *ref);
      if (!target) return;
      // A recursive definition is walked once; its entries then answer for every reference.
      if (following_.insert(target->value).second)
        walk(*target->value, target->location, depth + 1);
      // The $ref itself becomes Positive only when its target holds a Positive SchemaRoot entry,
      // whether from this walk or an earlier one on the same map. E.g. "$ref": "#/$defs/Name" with
      // Name = {"type": "string"} registers Name and Name/type, then p/$ref.
      const KeywordEntry* entry = map_.get(target->location);
      if (entry != nullptr && entry->kind == KeywordEntryKind::SchemaRoot &&
          entry->satisfiability() == Satisfiability::Positive) {
        map_.insert_or_replace(join_pointer(p, "$ref"), positive(KeywordEntryKind::Keyword));
      }
      // Siblings of a string $ref are not examined; only the target decides.
      return;
    }
    if (type_names_string(schema.find("type"))) {
      map_.insert_or_replace(join_pointer(p, "type"), positive(KeywordEntryKind::Keyword));
      if (only_annotations_besides(schema, "type")) {
        map_.insert_or_replace(p, positive(KeywordEntryKind::SchemaRoot));
      }
    }
    if (const json::Value* items = schema.find("items"))
      walk(*items, join_pointer(p, "items"), depth + 1);
    for (std::string_view k : {"anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(k);
      if (branches == nullptr || !branches->is_array() || branches->empty()) continue;
      std::string q = join_pointer(p, k);
      // Positive when at least one branch admits any string, e.g. anyOf [{"type": "integer"},
      // {"type": "string"}]. The branches are walked either way, so their inner keywords get
      // entries too.
      if (std::any_of(branches->items().begin(), branches->items().end(), admits_string)) {
        map_.insert_or_replace(q, positive(KeywordEntryKind::Keyword));
        if (only_annotations_besides(schema, k)) {
          map_.insert_or_replace(p, positive(KeywordEntryKind::SchemaRoot));
        }
      }
      walk_each(*branches, q, depth);
    }
    // allOf is never registered as a keyword here; only its branches are walked, each at allOf/i.
    if (const json::Value* all = schema.find("allOf");
        all != nullptr && all->is_array() && !all->empty()) {
      walk_each(*all, join_pointer(p, "allOf"), depth);
    }
  }

 private:
  // Whether a branch accepts every string by itself. The boolean true and {} do. Otherwise "type"
  // decides when present, and without it only annotation keys may appear: {"minLength": 1} gives
  // false, {"description": "d"} true.
  static bool admits_string(const json::Value& branch) {
    if (branch.is_bool()) return branch.as_bool();
    if (!branch.is_object()) return false;
    if (branch.empty()) return true;
    const json::Value* type = branch.find("type");
    if (type != nullptr) return type_names_string(type);
    return std::all_of(branch.members().begin(), branch.members().end(),
                       [](const json::Member& m) { return is_annotation_key(m.name()); });
  }

  void walk_each(const json::Value& array, const std::string& q, int depth) {
    std::size_t i = 0;
    for (const json::Value& element : array.items())
      walk(element, join_pointer(q, std::to_string(i++)), depth + 1);
  }

  const json::Value& root_;
  KeywordMap& map_;
  // Targets already walked by this instance, compared by node address rather than by location
  // string.
  FlatHashSet<const json::Value*> following_;
};

// `draft` reads the schema at `start`; reference targets keep `target_draft`.
void scan_schema_keywords(const json::Value& root, const json::Value& start, std::uint8_t draft,
                          std::uint8_t target_draft, KeywordMap& map, std::string p,
                          FlatHashSet<const json::Value*>& visited, int depth) {
  // The loop follows a chain of string $refs before anything else. At each hop it moves `p` to the
  // target's location and reads the target with `target_draft`; siblings of a $ref are not
  // scanned. The recursion then reaches properties, patternProperties, object
  // additionalProperties, items and the anyOf/oneOf/allOf branches.
  const json::Value* schema = &start;
  for (;;) {
    // `visited` is shared by the whole scan. A node reached twice, through two references or a
    // cycle, is therefore scanned once, under the location where it was first met.
    if (depth > kMaxWalkDepth || !visited.insert(schema).second) return;
    if (!schema->is_object() || schema->empty()) return;
    const json::Value* ref = schema->find("$ref");
    if (ref == nullptr || !ref->is_string()) break;
    std::optional<Target> target = follow(root, *ref);
    if (!target) return;
    schema = target->value;
    p = std::move(target->location);
    draft = target_draft;
    ++depth;
  }
  // A propertyNames subschema that the draft-aware check finds asserting nothing is skipped. Any
  // other is walked as string input, with its own depth count from 0.
  if (const json::Value* names = schema->find("propertyNames");
      names != nullptr && !asserts_nothing(*schema, "propertyNames", draft)) {
    PositiveWalk(root, map).walk(*names, join_pointer(p, "propertyNames"), 0);
  }
  for (std::string_view k : {"properties", "patternProperties"}) {
    const json::Value* members = schema->find(k);
    if (members == nullptr || !members->is_object()) continue;
    std::string q = join_pointer(p, k);
    for (const json::Member& m : members->members()) {
      scan_schema_keywords(root, m.value, draft, target_draft, map, join_pointer(q, m.name()),
                           visited, depth + 1);
    }
  }
  if (const json::Value* additional = schema->find("additionalProperties");
      additional != nullptr && additional->is_object()) {
    scan_schema_keywords(root, *additional, draft, target_draft, map,
                         join_pointer(p, "additionalProperties"), visited, depth + 1);
  }
  // Any items value is passed on; a non-object one, such as an array, ends at the object check at
  // the top of the next call.
  if (const json::Value* items = schema->find("items")) {
    scan_schema_keywords(root, *items, draft, target_draft, map, join_pointer(p, "items"), visited,
                         depth + 1);
  }
  for (std::string_view k : {"anyOf", "oneOf", "allOf"}) {
    const json::Value* list = schema->find(k);
    if (list == nullptr || !list->is_array()) continue;
    std::string q = join_pointer(p, k);
    std::size_t i = 0;
    for (const json::Value& element : list->items()) {
      scan_schema_keywords(root, element, draft, target_draft, map,
                           join_pointer(q, std::to_string(i++)), visited, depth + 1);
    }
  }
}

}  // namespace

// True for {"type": "string", "format": "binary"} plus annotation keys only. Any other member,
// e.g. "maxLength", makes it false, as does a non-object schema.
bool is_binary_string_schema(const json::Value& schema) {
  if (!schema.is_object()) return false;
  const json::Value* type = schema.find("type");
  const json::Value* format = schema.find("format");
  if (type == nullptr || format == nullptr || type->as_string() != "string" ||
      format->as_string() != "binary") {
    return false;
  }
  return std::all_of(schema.members().begin(), schema.members().end(), [](const json::Member& m) {
    return m.name() == "type" || m.name() == "format" || is_annotation_key(m.name());
  });
}

bool register_binary_schema_entries(const json::Value& schema, KeywordMap& map) {
  if (!is_binary_string_schema(schema)) return false;
  // These locations are relative to `schema`, so the map must be keyed from this schema as its
  // root.
  map.insert_or_replace("", positive(KeywordEntryKind::SchemaRoot));
  map.insert_or_replace("/type", positive(KeywordEntryKind::Keyword));
  map.insert_or_replace("/format", positive(KeywordEntryKind::Keyword));
  return true;
}

void register_positive_entries(const json::Value& root, const json::Value& schema, KeywordMap& map,
                               const std::string& location) {
  PositiveWalk(root, map).walk(schema, location, 0);
}

// Depth-first over an explicit stack rather than by recursion, with no depth limit. It returns at
// the first member of that name at any level, inside arrays too.
bool holds_member_named(const json::Value& value, std::string_view name) {
  std::vector<const json::Value*> stack{&value};
  while (!stack.empty()) {
    const json::Value& node = *stack.back();
    stack.pop_back();
    for (const json::Value& item : node.items()) {
      if (item.is_array() || item.is_object()) stack.push_back(&item);
    }
    for (const json::Member& member : node.members()) {
      if (member.name() == name) return true;
      if (member.value.is_array() || member.value.is_object()) stack.push_back(&member.value);
    }
  }
  return false;
}

void collect_schema_keywords(const json::Value& schema, std::uint8_t draft, KeywordMap& map,
                             std::optional<std::uint8_t> target_draft) {
  FlatHashSet<const json::Value*> visited;
  scan_schema_keywords(schema, schema, draft, target_draft.value_or(draft), map, "", visited, 0);
}

// Registers "type" when it is "object", then runs the positive walk on each property at
// base/properties/name. A top-level $ref is followed once within `schema` itself, and locations
// are then based at its target. A failed or non-object target registers nothing.
void register_form_body_entries(const json::Value& schema, KeywordMap& map) {
  if (!schema.is_object()) return;
  const json::Value* object = &schema;
  std::string base;
  if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
    std::optional<Target> target = follow(schema, *ref);
    if (!target || !target->value->is_object()) return;
    object = target->value;
    base = std::move(target->location);
  }
  if (const json::Value* type = object->find("type");
      type != nullptr && type->as_string() == "object") {
    map.insert_or_replace(join_pointer(base, "type"), positive(KeywordEntryKind::Keyword));
  }
  if (const json::Value* properties = object->find("properties");
      properties != nullptr && properties->is_object()) {
    std::string q = join_pointer(base, "properties");
    for (const json::Member& m : properties->members()) {
      register_positive_entries(schema, m.value, map, join_pointer(q, m.name()));
    }
  }
}

}  // namespace palomint::openapi
