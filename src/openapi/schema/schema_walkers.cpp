/*
 * Marks keyword-map entries for schema keywords that let a string through, rewrites schemas to
 * drop `xml` members and read-only properties, works out the JSON types a schema can admit, and
 * builds the coercion table for form properties. The keyword walks start at a location in a root
 * schema, follow string `$ref`s into that root, and store entries keyed by the JSON pointer of the
 * keyword they describe. The rewrites return either a changed copy or nothing, so callers keep
 * their own value when nothing changed. `types_of` and `prefers_string_reading` feed
 * `build_property_coercions`, one entry per top-level property.
 */
#include "openapi/schema/schema_walkers.h"

#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "json/numbers.h"
#include "openapi/schema/triviality.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

// Deeper than any hand-written schema; a generated one stops being walked there.
constexpr int kMaxWalkDepth = 512;

// What `types_of` returns whenever a schema cannot be narrowed: not an object, too deep, no
// keyword that decides its type, or a "file" type; `types_of` also compares against it to stop
// early.
constexpr JsonTypeSet kAllTypes = JsonTypeSet::from_bits(127);

// Every entry this file inserts goes through here, so each registered entry is marked Positive,
// whatever its kind.
KeywordEntry positive(KeywordEntryKind kind) {
  KeywordEntry entry;
  entry.kind = kind;
  entry.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
  return entry;
}

// True for "string" or an array listing it among other names: ["null", "string"] is true,
// ["integer"] is false, and a missing type or one of another shape is false.
bool type_names_string(const json::Value* type) {
  if (type == nullptr) return false;
  if (type->is_string()) return type->as_string() == "string";
  if (!type->is_array()) return false;
  return std::any_of(type->items().begin(), type->items().end(), [](const json::Value& t) {
    return t.is_string() && t.as_string() == "string";
  });
}

// True when each member is `allowed` or an annotation key, so that keyword is the object's only
// constraint; an object with no members also passes.
bool only_annotations_besides(const json::Value& object, std::string_view allowed) {
  return std::all_of(object.members().begin(), object.members().end(), [&](const json::Member& m) {
    return m.name() == allowed || is_annotation_key(m.name());
  });
}

// A resolved reference: the value it designates and the pointer used to find it, which becomes the
// map location of whatever is walked there.
struct Target {
  const json::Value* value;
  std::string location;
};

// A string "$ref" followed into `root`: leading "#" removed, percent-decoded, looked up.
std::optional<Target> follow(const json::Value& root, const json::Value& ref) {
  if (!ref.is_string()) return std::nullopt;
  std::optional<std::string> pointer = reference_pointer(ref.as_string());
  // A reference that `reference_pointer` turns into no pointer, or one that finds nothing in
  // `root`, gives none, and callers stop walking at that point.
  if (!pointer) return std::nullopt;
  const json::Value* value = referencing::pointer_lookup(root, *pointer);
  if (value == nullptr) return std::nullopt;
  return Target{value, std::move(*pointer)};
}

// Marks the places that let a string through: a `type` naming string, an anyOf or oneOf with a
// branch that admits strings, and a `$ref` whose target is a positive schema root. It descends
// through items, anyOf, oneOf and allOf, following references into `root_`.
class PositiveWalk {
 public:
  PositiveWalk(const json::Value& root, KeywordMap& map) : root_(root), map_(map) {}

  // `p` is the map location of `schema`. A schema with a string `$ref` is handled only through its
  // target, so members beside `$ref` are not looked at.
  void walk(const json::Value& schema, const std::string& p, int depth) {
    if (!schema.is_object() || depth > kMaxWalkDepth) return;
    if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
      std::optional<Target> target = follow(root_, *ref);
      if (!target) return;
      // A recursive definition is walked once; its entries then answer for every reference.
      if (following_.insert(target->value).second)
        walk(*target->value, target->location, depth + 1);
      // The target is walked before its entry is read, so a root marked there carries over to this
      // `$ref`. When the walk is skipped because the target was already followed, only entries
      // already present count.
      const KeywordEntry* entry = map_.get(target->location);
      if (entry != nullptr && entry->kind == KeywordEntryKind::SchemaRoot &&
          entry->satisfiability() == Satisfiability::Positive) {
        map_.insert_or_replace(join_pointer(p, "$ref"), positive(KeywordEntryKind::Keyword));
      }
      return;
    }
    if (type_names_string(schema.find("type"))) {
      map_.insert_or_replace(join_pointer(p, "type"), positive(KeywordEntryKind::Keyword));
      // Only a schema whose sole constraint is `type` becomes a positive root: {type: string,
      // maxLength: 3} marks /type but not the schema itself.
      if (only_annotations_besides(schema, "type")) {
        map_.insert_or_replace(p, positive(KeywordEntryKind::SchemaRoot));
      }
    }
    if (const json::Value* items = schema.find("items"))
      walk(*items, join_pointer(p, "items"), depth + 1);
    // anyOf and oneOf are both examined and both walked, even when the first has already marked
    // the schema.
    for (std::string_view k : {"anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(k);
      if (branches == nullptr || !branches->is_array() || branches->empty()) continue;
      std::string q = join_pointer(p, k);
      // One branch that admits strings is enough: anyOf [{type: integer}, {type: string}] marks
      // /anyOf, and marks the schema too when only annotations sit beside it.
      if (std::any_of(branches->items().begin(), branches->items().end(), admits_string)) {
        map_.insert_or_replace(q, positive(KeywordEntryKind::Keyword));
        if (only_annotations_besides(schema, k)) {
          map_.insert_or_replace(p, positive(KeywordEntryKind::SchemaRoot));
        }
      }
      walk_each(*branches, q, depth);
    }
    // allOf is only descended into; no entry is made for the keyword itself.
    if (const json::Value* all = schema.find("allOf");
        all != nullptr && all->is_array() && !all->empty()) {
      walk_each(*all, join_pointer(p, "allOf"), depth);
    }
  }

 private:
  // True for `true`, for an empty object, for a `type` naming string, or for no `type` and only
  // annotations. {minLength: 1} has no type but has a constraint, so it counts as not admitting
  // strings.
  static bool admits_string(const json::Value& branch) {
    if (branch.is_bool()) return branch.as_bool();
    if (!branch.is_object()) return false;
    if (branch.empty()) return true;
    const json::Value* type = branch.find("type");
    if (type != nullptr) return type_names_string(type);
    return std::all_of(branch.members().begin(), branch.members().end(),
                       [](const json::Member& m) { return is_annotation_key(m.name()); });
  }

  // Element locations are the array's location plus the decimal index, such as /anyOf/0 and
  // /anyOf/1. Each element is walked one level deeper.
  void walk_each(const json::Value& array, const std::string& q, int depth) {
    std::size_t i = 0;
    for (const json::Value& element : array.items())
      walk(element, join_pointer(q, std::to_string(i++)), depth + 1);
  }

  const json::Value& root_;
  KeywordMap& map_;
  // Targets this walk has already followed. Each PositiveWalk starts with an empty set, so
  // separate walks may visit a shared target again.
  absl::flat_hash_set<const json::Value*> following_;
};

// Finds each propertyNames schema reachable through properties, patternProperties, an object
// additionalProperties, items and the combinators, and hands it to a fresh PositiveWalk. `visited`
// is shared by the whole scan, so each value, reference targets included, is scanned once.
void scan_schema_keywords(const json::Value& root, const json::Value& start, KeywordMap& map,
                          std::string p, absl::flat_hash_set<const json::Value*>& visited,
                          int depth) {
  const json::Value* schema = &start;
  // A chain of string `$ref`s is followed to its end before scanning. Each hop adds a level of
  // depth and is checked against `visited`, and `p` becomes the target's pointer, so entries are
  // keyed where the keywords actually sit.
  for (;;) {
    if (depth > kMaxWalkDepth || !visited.insert(schema).second) return;
    if (!schema->is_object() || schema->empty()) return;
    const json::Value* ref = schema->find("$ref");
    if (ref == nullptr || !ref->is_string()) break;
    std::optional<Target> target = follow(root, *ref);
    if (!target) return;
    schema = target->value;
    p = std::move(target->location);
    ++depth;
  }
  if (const json::Value* names = schema->find("propertyNames")) {
    // The propertyNames walk starts again at depth 0, whatever the depth of the scan.
    PositiveWalk(root, map).walk(*names, join_pointer(p, "propertyNames"), 0);
  }
  for (std::string_view k : {"properties", "patternProperties"}) {
    const json::Value* members = schema->find(k);
    if (members == nullptr || !members->is_object()) continue;
    std::string q = join_pointer(p, k);
    for (const json::Member& m : members->members()) {
      scan_schema_keywords(root, m.value, map, join_pointer(q, m.name()), visited, depth + 1);
    }
  }
  if (const json::Value* additional = schema->find("additionalProperties");
      additional != nullptr && additional->is_object()) {
    scan_schema_keywords(root, *additional, map, join_pointer(p, "additionalProperties"), visited,
                         depth + 1);
  }
  if (const json::Value* items = schema->find("items")) {
    scan_schema_keywords(root, *items, map, join_pointer(p, "items"), visited, depth + 1);
  }
  for (std::string_view k : {"anyOf", "oneOf", "allOf"}) {
    const json::Value* list = schema->find(k);
    if (list == nullptr || !list->is_array()) continue;
    std::string q = join_pointer(p, k);
    std::size_t i = 0;
    for (const json::Value& element : list->items()) {
      scan_schema_keywords(root, element, map, join_pointer(q, std::to_string(i++)), visited,
                           depth + 1);
    }
  }
}

// Rewrites `value` through `rewrite`, which returns the changed value or none; a container
// is copied only when one of its children changed, so untouched subtrees stay shared.
template <typename Rewrite>
std::optional<json::Value> rewrite_each_item(const json::Value& array, Rewrite&& rewrite,
                                             int depth) {
  // `result` stays empty until the first change, so an untouched array gives none and the caller
  // keeps its own value; later changes are written into that same copy.
  std::optional<json::Value> result;
  for (std::size_t i = 0; i < array.size(); ++i) {
    std::optional<json::Value> changed = rewrite(array.items()[i], depth + 1);
    if (!changed) continue;
    if (!result) result = array;
    result->items_mut()[i] = std::move(*changed);
  }
  return result;
}

// Works like `rewrite_each_item`, over member values: the copy is indexed at the same position as
// the original member, and names are left as they are.
template <typename Rewrite>
std::optional<json::Value> rewrite_each_member(const json::Value& object, Rewrite&& rewrite,
                                               int depth) {
  std::optional<json::Value> result;
  for (std::size_t i = 0; i < object.size(); ++i) {
    std::optional<json::Value> changed = rewrite(object.members()[i].value, depth + 1);
    if (!changed) continue;
    if (!result) result = object;
    result->members_mut()[i].value = std::move(*changed);
  }
  return result;
}

// Declared ahead because `without_xml_in` and `without_xml` call each other.
std::optional<json::Value> without_xml(const json::Value& schema, int depth);

// Chooses, by member name, how the value holds subschemas: a single schema, an array of them, a
// map of them, or components.schemas. Any other member, such as example or enum, is left
// untouched.
std::optional<json::Value> without_xml_in(std::string_view k, const json::Value& v, int depth) {
  if (k == "if" || k == "not" || k == "then" || k == "else" || k == "contains" ||
      k == "additionalProperties" || k == "items") {
    return without_xml(v, depth);
  }
  if (k == "allOf" || k == "anyOf" || k == "oneOf") {
    return v.is_array() ? rewrite_each_item(v, without_xml, depth) : std::nullopt;
  }
  if (k == "properties" || k == "patternProperties" || k == "definitions") {
    return v.is_object() ? rewrite_each_member(v, without_xml, depth) : std::nullopt;
  }
  // Only components.schemas is walked. A changed map is set into a copy of `components`, and the
  // extra depth step counts the components level.
  if (k == "components") {
    const json::Value* schemas = v.find("schemas");
    if (schemas == nullptr || !schemas->is_object()) return std::nullopt;
    std::optional<json::Value> changed = rewrite_each_member(*schemas, without_xml, depth + 1);
    if (!changed) return std::nullopt;
    json::Value components = v;
    components.set_member("schemas", std::move(*changed));
    return components;
  }
  return std::nullopt;
}

// Gives the schema without its own `xml` and with `xml` removed from the subschemas under it, or
// none when nothing changed. Past the depth limit it gives none, so `xml` deeper down stays.
std::optional<json::Value> without_xml(const json::Value& schema, int depth) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  if (schema.is_array()) return rewrite_each_item(schema, without_xml, depth);
  if (!schema.is_object()) return std::nullopt;
  std::optional<json::Value> result;
  if (schema.find("xml") != nullptr) {
    result = schema;
    result->erase_member("xml");
  }
  // Children are read from the copy once `xml` has been removed, so the indices written through
  // `members_mut` match. With no removal, the first changed child makes the copy.
  const json::Value& current = result ? *result : schema;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const json::Member& m = current.members()[i];
    std::optional<json::Value> changed = without_xml_in(m.name(), m.value, depth + 1);
    if (!changed) continue;
    if (!result) result = schema;
    result->members_mut()[i].value = std::move(*changed);
  }
  return result;
}

// Drops each property whose schema has readOnly: true, drops those names from `required`, and then
// rewrites every member value, whatever its name, the same way.
std::optional<json::Value> without_read_only(const json::Value& schema, int depth) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  if (schema.is_array()) return rewrite_each_item(schema, without_read_only, depth);
  if (!schema.is_object()) return std::nullopt;
  std::optional<json::Value> result;
  if (const json::Value* properties = schema.find("properties");
      properties != nullptr && properties->is_object()) {
    std::vector<std::string> read_only;
    for (const json::Member& m : properties->members()) {
      const json::Value* flag = m.value.find("readOnly");
      if (flag != nullptr && flag->is_bool() && flag->as_bool()) read_only.emplace_back(m.name());
    }
    if (!read_only.empty()) {
      result = schema;
      json::Value kept = *properties;
      for (const std::string& name : read_only) kept.erase_member(name);
      result->set_member("properties", std::move(kept));
      // `required` is rebuilt only when some property was dropped. Properties {id: {readOnly:
      // true}, name: {}} with required [id, name] become properties {name} and required [name];
      // entries that are not strings are kept.
      const json::Value* required = schema.find("required");
      if (required != nullptr && required->is_array() && !required->empty()) {
        std::vector<json::Value> names;
        for (const json::Value& name : required->items()) {
          bool removed = name.is_string() && std::find(read_only.begin(), read_only.end(),
                                                       name.as_string()) != read_only.end();
          if (!removed) names.push_back(name);
        }
        result->set_member("required", json::Value::array(std::move(names)));
      }
    }
  }
  // The rewrite runs on the already-changed copy when there is one, so drops at this level and at
  // deeper levels end up in one result.
  std::optional<json::Value> changed =
      rewrite_each_member(result ? *result : schema, without_read_only, depth);
  if (changed) result = std::move(changed);
  return result;
}

// The single type a value has, used for enum and const. Numbers give Number, never Integer.
JsonTypeSet kind_of(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return {JsonType::Null};
    case json::Kind::Boolean:
      return {JsonType::Boolean};
    case json::Kind::Number:
      return {JsonType::Number};
    case json::Kind::String:
      return {JsonType::String};
    case json::Kind::Array:
      return {JsonType::Array};
    case json::Kind::Object:
      return {JsonType::Object};
  }
  return {};
}

// References that point inside the object holding them ("#" and one "#" removed, no
// decoding); a reference back to the object itself ends the chain.
const json::Value* follow_local(const json::Value* current) {
  for (;;) {
    const json::Value* ref = current->find("$ref");
    if (ref == nullptr || !ref->is_string() || !ref->as_string().starts_with("#")) return current;
    // The pointer is looked up in the object holding the `$ref`, not in a document root, so
    // "#/definitions/x" resolves only when that object itself holds definitions.
    const json::Value* target = referencing::pointer_lookup(*current, ref->as_string().substr(1));
    if (target == nullptr || target->same_node(*current)) return current;
    // A target that is not an object is returned as is, and callers treat it as unconstrained.
    if (!target->is_object()) return target;
    current = target;
  }
}

// Gives the types a schema can admit. The first of type, anyOf, oneOf, allOf, enum and const that
// is present decides: type names directly, a union over anyOf or oneOf branches, an intersection
// over allOf, or the kinds of the enum values or of the const. It fails only for a type with an
// unknown name or of the wrong shape.
std::expected<JsonTypeSet, SpecError> types_of(const json::Value& start, int depth) {
  if (!start.is_object() || depth > kMaxWalkDepth) return kAllTypes;
  const json::Value* schema = follow_local(&start);
  if (!schema->is_object()) return kAllTypes;
  if (const json::Value* type = schema->find("type")) {
    auto name_type = [](std::string_view name) -> std::expected<JsonTypeSet, SpecError> {
      // Swagger 2.0's "file" cannot be narrowed, so a type array that contains it is answered as
      // unconstrained at once.
      if (name == "file") return kAllTypes;
      JsonType type = JsonType::from_name(name);
      if (type == JsonType::None) {
        return std::unexpected(SpecError{SpecError::InvalidValue{std::string(name), "type"}});
      }
      return JsonTypeSet{type};
    };
    if (type->is_string()) return name_type(type->as_string());
    if (type->is_array()) {
      JsonTypeSet set;
      for (const json::Value& member : type->items()) {
        if (!member.is_string()) {
          return std::unexpected(SpecError{SpecError::InvalidValue{json::to_json(member), "type"}});
        }
        auto one = name_type(member.as_string());
        if (!one) return one;
        if (*one == kAllTypes) return kAllTypes;
        // Names are joined by their bits: ["integer", "null"] gives {Integer, Null}.
        set = JsonTypeSet::from_bits(set.bits() | one->bits());
      }
      return set;
    }
    return std::unexpected(SpecError{SpecError::InvalidType{"type", JsonType::String}});
  }
  // Only the first of anyOf and oneOf that is present is used. An empty list gives the empty set,
  // and a failing branch fails the whole result.
  for (std::string_view k : {"anyOf", "oneOf"}) {
    const json::Value* branches = schema->find(k);
    if (branches == nullptr) continue;
    if (!branches->is_array()) return kAllTypes;
    JsonTypeSet set;
    for (const json::Value& branch : branches->items()) {
      auto one = types_of(branch, depth + 1);
      if (!one) return one;
      set = JsonTypeSet::from_bits(set.bits() | one->bits());
    }
    return set;
  }
  if (const json::Value* all = schema->find("allOf"); all != nullptr && all->is_array()) {
    // allOf starts from every type and narrows: allOf [{type: [string, null]}, {type: string}]
    // gives {String}, and an empty allOf leaves every type.
    JsonTypeSet set = kAllTypes;
    for (const json::Value& branch : all->items()) {
      auto one = types_of(branch, depth + 1);
      if (!one) return one;
      set = JsonTypeSet::from_bits(set.bits() & one->bits());
    }
    return set;
  }
  if (const json::Value* values = schema->find("enum"); values != nullptr && values->is_array()) {
    JsonTypeSet set;
    for (const json::Value& value : values->items())
      set = JsonTypeSet::from_bits(set.bits() | kind_of(value).bits());
    return set;
  }
  if (const json::Value* constant = schema->find("const")) return kind_of(*constant);
  return kAllTypes;
}

// An optional sign and digits, within the signed or the unsigned 64-bit range.
bool reads_as_integer(std::string_view text) {
  return json::read_i64(text).has_value() || json::read_u64(text).has_value();
}

}  // namespace

// True for a schema whose only constraints are type "string" and format "binary", annotations
// aside.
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

// Registers the whole schema, its type and its format as positive at fixed top-level locations.
// Otherwise it returns false and leaves the map as it was.
bool register_binary_schema_entries(const json::Value& schema, KeywordMap& map) {
  if (!is_binary_string_schema(schema)) return false;
  map.insert_or_replace("", positive(KeywordEntryKind::SchemaRoot));
  map.insert_or_replace("/type", positive(KeywordEntryKind::Keyword));
  map.insert_or_replace("/format", positive(KeywordEntryKind::Keyword));
  return true;
}

// `root` is what references resolve against, and `location` is where `schema` sits in it; that
// location prefixes every entry the walk makes.
void register_positive_entries(const json::Value& root, const json::Value& schema, KeywordMap& map,
                               const std::string& location) {
  PositiveWalk(root, map).walk(schema, location, 0);
}

// The schema is its own root, so references resolve within it and locations start at the empty
// pointer.
void collect_schema_keywords(const json::Value& schema, KeywordMap& map) {
  absl::flat_hash_set<const json::Value*> visited;
  scan_schema_keywords(schema, schema, map, "", visited, 0);
}

// For a form body, possibly behind one string `$ref` into itself, marks an object `type` and walks
// each property schema for entries that admit strings, under the target's location. A target that
// cannot be resolved, or is not an object, registers nothing.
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

// The schema is replaced only when something changed.
void strip_xml_keywords(json::Value& schema) {
  if (std::optional<json::Value> changed = without_xml(schema, 0)) schema = std::move(*changed);
}

void remove_read_only_properties(json::Value& schema) {
  if (std::optional<json::Value> changed = without_read_only(schema, 0))
    schema = std::move(*changed);
}

std::expected<JsonTypeSet, SpecError> collect_schema_types(const json::Value& schema) {
  return types_of(schema, 0);
}

// Whether a value that looks numeric should stay a string: a pattern containing a backslash-d or
// [0-9], an enum holding a number or a string that reads as an integer, or a numeric const. Only
// the first of pattern, enum and const that is present decides; for example, enum ["007", "abc"]
// gives true.
bool prefers_string_reading(const json::Value& start) {
  if (!start.is_object()) return false;
  const json::Value* schema = follow_local(&start);
  if (!schema->is_object() || schema->empty()) return false;
  if (const json::Value* pattern = schema->find("pattern");
      pattern != nullptr && pattern->is_string()) {
    std::string_view text = pattern->as_string();
    return text.find("\\d") != std::string_view::npos ||
           text.find("[0-9]") != std::string_view::npos;
  }
  if (const json::Value* values = schema->find("enum"); values != nullptr && values->is_array()) {
    return std::any_of(values->items().begin(), values->items().end(), [](const json::Value& v) {
      return v.is_number() || (v.is_string() && reads_as_integer(v.as_string()));
    });
  }
  if (const json::Value* constant = schema->find("const")) return constant->is_number();
  return false;
}

// Any word `parse_query_style` rejects becomes an InvalidValue error naming the style keyword.
std::expected<ParsingStyle, SpecError> parse_style_word(std::string_view text) {
  if (std::optional<ParsingStyle> style = parse_query_style(text)) return *style;
  return std::unexpected(SpecError{SpecError::InvalidValue{std::string(text), "style"}});
}

// Builds one coercion entry per top-level property from its types and from the encoding entry of
// the same name. A property whose types or style cannot be read is left out instead of failing the
// whole table.
PropertyCoercions build_property_coercions(const json::Value& schema, const json::Value* encoding) {
  PropertyCoercions table;
  const json::Value* properties = schema.find("properties");
  if (properties == nullptr || !properties->is_object()) return table;
  for (const json::Member& m : properties->members()) {
    const json::Value* entry = encoding != nullptr ? encoding->find(m.name()) : nullptr;
    auto types = collect_schema_types(m.value);
    if (!types) continue;
    ParameterCoercion word;
    word.types = *types;
    // Computed on the property's own schema, with local references followed, independent of the
    // encoding entry.
    word.string_wins = prefers_string_reading(m.value) ? 1 : 0;
    word.style = ParsingStyle::form;
    const json::Value* style = entry != nullptr ? entry->find("style") : nullptr;
    if (style != nullptr && style->is_string()) {
      auto parsed = parse_style_word(style->as_string());
      if (!parsed) continue;
      word.style = *parsed;
    }
    const json::Value* explode = entry != nullptr ? entry->find("explode") : nullptr;
    if (explode != nullptr && explode->is_bool()) {
      word.explode = explode->as_bool() ? 1 : 0;
    } else {
      // With no boolean `explode`, it is on only for form style; any other style gives 0.
      word.explode = word.style == ParsingStyle::form ? 1 : 0;
    }
    table.emplace(std::string(m.name()), word);
  }
  return table;
}

}  // namespace palomint::openapi
