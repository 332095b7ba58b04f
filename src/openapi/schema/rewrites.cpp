/*
 * Rewrites a JSON schema tree copy-on-write: each walker returns a changed copy or none, and
 * rewrite_each_item and rewrite_members copy a container only along the path to a change. The
 * public operations strip "xml" keywords, remove read-only properties while keeping every formerly
 * resolvable reference resolvable, drop "$schema" below the root, and reshape "type" for draft 4
 * by removing "file" and adding "null" to nullable types. Each walker stops at kMaxWalkDepth.
 * Given a RewriteMemo, each walker passes subtrees shared beyond the root to memo->once under its
 * rewrite kind. The public functions replace the schema only when something changed.
 */
#include "openapi/schema/rewrites.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "openapi/schema/hydration.h"
#include "openapi/schema/triviality.h"
#include "referencing/pointer.h"

namespace palomint::openapi {
namespace {

// Deeper than any hand-written schema; a generated one stops being walked there.
constexpr int kMaxWalkDepth = 512;

// Rewrites `value` through `rewrite`, which returns the changed value or none; a container
// is copied only when one of its children changed, so untouched subtrees stay shared.
template <typename Rewrite>
std::optional<json::Value> rewrite_each_item(const json::Value& array, Rewrite&& rewrite,
                                             int depth) {
  // Stays none until a child changes. The array is then copied once, and every later change lands
  // in that same copy: changes at 0 and 2 give one copy with both replaced.
  std::optional<json::Value> result;
  for (std::size_t i = 0; i < array.size(); ++i) {
    std::optional<json::Value> changed = rewrite(array.items()[i], depth + 1);
    if (!changed) continue;
    if (!result) result = array;
    result->items_mut()[i] = std::move(*changed);
  }
  return result;
}

// The same over an object's members: `rewrite(name, value, depth)`. `result` is a changed
// copy of the object already made by the caller, or none.
template <typename Rewrite>
std::optional<json::Value> rewrite_members(const json::Value& object, Rewrite&& rewrite, int depth,
                                           std::optional<json::Value> result = std::nullopt) {
  // Iterating over `current` keeps indices aligned with `result` when the caller has already
  // erased a member from its copy. With none given, `current` is the object itself, so the copy
  // made at the first change has the same layout.
  const json::Value& current = result ? *result : object;
  for (std::size_t i = 0; i < current.size(); ++i) {
    const json::Member& member = current.members()[i];
    std::optional<json::Value> changed = rewrite(member.name(), member.value, depth + 1);
    if (!changed) continue;
    if (!result) result = object;
    result->members_mut()[i].value = std::move(*changed);
  }
  return result;
}

template <typename Rewrite>
std::optional<json::Value> rewrite_each_member(const json::Value& object, Rewrite&& rewrite,
                                               int depth) {
  return rewrite_members(
      object,
      [&](std::string_view, const json::Value& value, int at) { return rewrite(value, at); },
      depth);
}

std::optional<json::Value> without_xml(const json::Value& schema, int depth, RewriteMemo* memo);

// A value held beyond the schema being rewritten, not its root: a copied reference target.
bool shared_beyond(const json::Value& value, int depth) {
  // Only containers below the root whose storage has other holders go through the memo, e.g. a
  // reference target copied into several places; at depth 0 this is always false.
  return depth > 0 && value.use_count() > 1 && (value.is_object() || value.is_array());
}

// Only components.schemas is rewritten, each schema two levels deeper. The rest of components is
// kept, and a copy is made only when some schema changed.
std::optional<json::Value> components_without_xml(const json::Value& components, int depth,
                                                  RewriteMemo* memo) {
  const json::Value* schemas = components.find("schemas");
  if (schemas == nullptr || !schemas->is_object()) return std::nullopt;
  std::optional<json::Value> changed = rewrite_each_member(
      *schemas, [memo](const json::Value& value, int at) { return without_xml(value, at, memo); },
      depth + 1);
  if (!changed) return std::nullopt;
  json::Value result = components;
  result.set_member("schemas", std::move(*changed));
  return result;
}

std::optional<json::Value> without_xml_in(std::string_view k, const json::Value& v, int depth,
                                          RewriteMemo* memo) {
  auto without_xml = [memo](const json::Value& value, int at) {
    return openapi::without_xml(value, at, memo);
  };
  // Keywords holding one subschema are rewritten as schemas. List keywords are rewritten element
  // by element, and map keywords member value by member value.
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
  if (k == "components") {
    // Hydrations starting from the same target share their copied components.
    if (memo != nullptr && shared_beyond(v, depth)) {
      return memo->once(RewriteMemo::Rewrite::XmlComponents, v,
                        [&] { return components_without_xml(v, depth, memo); });
    }
    return components_without_xml(v, depth, memo);
  }
  // Any other keyword, data such as "enum" or "example" included, is left as it is.
  return std::nullopt;
}

std::optional<json::Value> without_xml_uncached(const json::Value& schema, int depth,
                                                RewriteMemo* memo);

std::optional<json::Value> without_xml(const json::Value& schema, int depth, RewriteMemo* memo) {
  if (memo != nullptr && shared_beyond(schema, depth)) {
    return memo->once(RewriteMemo::Rewrite::Xml, schema,
                      [&] { return without_xml_uncached(schema, depth, memo); });
  }
  return without_xml_uncached(schema, depth, memo);
}

std::optional<json::Value> without_xml_uncached(const json::Value& schema, int depth,
                                                RewriteMemo* memo) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  auto each = [memo](const json::Value& value, int at) { return without_xml(value, at, memo); };
  if (schema.is_array()) return rewrite_each_item(schema, each, depth);
  if (!schema.is_object()) return std::nullopt;
  std::optional<json::Value> result;
  // The schema's own "xml" is erased from a copy first, and rewrite_members continues from that
  // copy. A property named "xml" survives, because a properties map goes through without_xml_in,
  // which rewrites its values without erasing any of its members.
  if (schema.find("xml") != nullptr) {
    result = schema;
    result->erase_member("xml");
  }
  return rewrite_members(
      schema,
      [memo](std::string_view name, const json::Value& value, int at) {
        return without_xml_in(name, value, at, memo);
      },
      depth, std::move(result));
}

// Removes read-only properties from a tracked schema. A property is read-only when its schema,
// followed through its references inside the tracked schema, says "readOnly": true. A
// location that a remaining reference designates is never removed (a request body may refer
// straight into a read-only property), so no reference is left pointing at nothing.
class ReadOnlyRemoval {
 public:
  // `root_` is the schema as it came in. Read-only flags are read through references there, not in
  // the partly rewritten copy.
  ReadOnlyRemoval(const json::Value& root, std::span<const std::string> kept, RewriteMemo* memo)
      : root_(root), kept_(kept), memo_(memo) {}

  // `path` is the location of `schema` from the root, or null when nothing is kept; with null, no
  // path text is built.
  std::optional<json::Value> rewrite(const json::Value& schema, std::string* path, int depth) {
    // Without kept locations the result depends on the value alone.
    if (memo_ != nullptr && path == nullptr && shared_beyond(schema, depth)) {
      return memo_->once(RewriteMemo::Rewrite::ReadOnly, schema,
                         [&] { return rewrite_uncached(schema, path, depth); });
    }
    return rewrite_uncached(schema, path, depth);
  }

 private:
  std::optional<json::Value> rewrite_uncached(const json::Value& schema, std::string* path,
                                              int depth) {
    if (depth > kMaxWalkDepth) return std::nullopt;
    if (schema.is_array()) {
      std::optional<json::Value> result;
      for (std::size_t i = 0; i < schema.size(); ++i) {
        std::size_t mark = enter(path, std::to_string(i));
        std::optional<json::Value> changed = rewrite(schema.items()[i], path, depth + 1);
        leave(path, mark);
        if (!changed) continue;
        if (!result) result = schema;
        result->items_mut()[i] = std::move(*changed);
      }
      return result;
    }
    if (!schema.is_object()) return std::nullopt;
    std::optional<json::Value> result;
    if (const json::Value* properties = schema.find("properties");
        properties != nullptr && properties->is_object()) {
      std::vector<std::string> read_only;
      for (const json::Member& m : properties->members()) {
        // A read-only property is removed unless some kept location is that property or lies
        // inside it.
        if (is_read_only(m.value) && !holds_kept(path, m.name())) read_only.emplace_back(m.name());
      }
      if (!read_only.empty()) {
        result = schema;
        json::Value kept = *properties;
        for (const std::string& name : read_only) kept.erase_member(name);
        result->set_member("properties", std::move(kept));
        const json::Value* required = schema.find("required");
        // Names of removed properties are dropped from "required": ["id", "name"] with "id"
        // read-only becomes ["name"], and ["id"] alone erases the keyword. Non-string entries
        // stay.
        if (required != nullptr && required->is_array() && !required->empty()) {
          std::vector<json::Value> names;
          for (const json::Value& name : required->items()) {
            bool removed = name.is_string() && std::find(read_only.begin(), read_only.end(),
                                                         name.as_string()) != read_only.end();
            if (!removed) names.push_back(name);
          }
          // An empty list is no draft-4 schema, and asserts nothing in any draft.
          if (names.empty()) {
            result->erase_member("required");
          } else {
            result->set_member("required", json::Value::array(std::move(names)));
          }
        }
      }
    }
    // Every member is rewritten one level down, the freshly filtered properties included, so
    // nested objects lose their read-only properties too. Those changes go into a second copy that
    // then replaces the first.
    const json::Value& current = result ? *result : schema;
    std::optional<json::Value> rewritten;
    for (std::size_t i = 0; i < current.size(); ++i) {
      const json::Member& m = current.members()[i];
      std::size_t mark = enter(path, m.name());
      std::optional<json::Value> changed = rewrite(m.value, path, depth + 1);
      leave(path, mark);
      if (!changed) continue;
      if (!rewritten) rewritten = current;
      rewritten->members_mut()[i].value = std::move(*changed);
    }
    if (rewritten) result = std::move(rewritten);
    return result;
  }

  // Checks "readOnly": true on the property, then on each $ref target in turn within root_; a flag
  // on the referring object is seen before its target's. The walk gives false at a non-object, at
  // a missing, non-string or unresolved $ref, and after kMaxWalkDepth+1 hops of a reference cycle.
  bool is_read_only(const json::Value& property) const {
    const json::Value* current = &property;
    for (int hops = 0; hops <= kMaxWalkDepth && current->is_object(); ++hops) {
      const json::Value* flag = current->find("readOnly");
      if (flag != nullptr && flag->is_bool() && flag->as_bool()) return true;
      const json::Value* ref = current->find("$ref");
      if (ref == nullptr || !ref->is_string()) return false;
      current = follow_fragment(root_, ref->as_string());
      if (current == nullptr) return false;
    }
    return false;
  }

  // Whether a kept location is the property `name` of the object at `path`, or lies in it.
  bool holds_kept(const std::string* path, std::string_view name) const {
    if (path == nullptr) return false;
    // E.g. path "/a" and name "b" give "/a/properties/b". Kept "/a/properties/b" and
    // "/a/properties/b/type" match, while "/a/properties/bc" fails the '/' check.
    std::string location = join_pointer(join_pointer(*path, "properties"), name);
    return std::any_of(kept_.begin(), kept_.end(), [&](const std::string& kept) {
      return kept.starts_with(location) &&
             (kept.size() == location.size() || kept[location.size()] == '/');
    });
  }

  // Paths are followed only while some location is kept; otherwise no text is built.
  static std::size_t enter(std::string* path, std::string_view segment) {
    if (path == nullptr) return 0;
    // The mark is the length before the segment, so leave() can cut the path back to it once the
    // child is done.
    std::size_t mark = path->size();
    path->push_back('/');
    referencing::write_escaped_segment(*path, segment);
    return mark;
  }
  static void leave(std::string* path, std::size_t mark) {
    if (path != nullptr) path->resize(mark);
  }

  const json::Value& root_;
  std::span<const std::string> kept_;
  RewriteMemo* memo_;
};

// Every string "$ref" in the value, wherever it sits.
void collect_references(const json::Value& value, std::vector<std::string_view>& out, int depth) {
  // Collects views into `value`'s strings, those inside data keywords included, so `value` must
  // outlive every read of `out`.
  if (depth > kMaxWalkDepth) return;
  if (value.is_array()) {
    for (const json::Value& item : value.items()) collect_references(item, out, depth + 1);
    return;
  }
  if (!value.is_object()) return;
  for (const json::Member& m : value.members()) {
    if (m.name() == "$ref" && m.value.is_string()) out.push_back(m.value.as_string());
    collect_references(m.value, out, depth + 1);
  }
}

bool is_true_member(const json::Value& schema, std::string_view name) {
  const json::Value* value = schema.find(name);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// The schema's own `type` with null let through, or none when it already lets it through.
std::optional<json::Value> type_with_null(const json::Value& type) {
  // "integer" becomes ["integer", "null"], and ["string"] becomes ["string", "null"]. A type
  // already naming "null", or one that is neither a string nor an array, gives none.
  if (type.is_string()) {
    if (type.as_string() == "null") return std::nullopt;
    return json::Value::array({type, json::Value::string("null")});
  }
  if (!type.is_array()) return std::nullopt;
  for (const json::Value& name : type.items()) {
    if (name.is_string() && name.as_string() == "null") return std::nullopt;
  }
  json::Value widened = type;
  widened.push_item(json::Value::string("null"));
  return widened;
}

std::optional<json::Value> draft4_types(const json::Value& value, int depth, RewriteMemo* memo,
                                        bool& too_deep);

std::optional<json::Value> draft4_types_uncached(const json::Value& value, int depth,
                                                 RewriteMemo* memo, bool& too_deep) {
  // Hitting the limit is reported through `too_deep`, so the caller can tell that part of the tree
  // went unrewritten.
  if (depth > kMaxWalkDepth) {
    too_deep = true;
    return std::nullopt;
  }
  auto each = [&](const json::Value& child, int at) {
    return draft4_types(child, at, memo, too_deep);
  };
  if (value.is_array()) return rewrite_each_item(value, each, depth);
  if (!value.is_object()) return std::nullopt;
  std::optional<json::Value> result = rewrite_members(
      value,
      [&](std::string_view name, const json::Value& child, int at) {
        // Data-holding members are not descended into, so a "default" or "enum" value that happens
        // to hold a "type" stays as written.
        return holds_data(name) ? std::nullopt : each(child, at);
      },
      depth);
  const json::Value& current = result ? *result : value;
  // Children are rewritten first, then this object's own "type" is read from the possibly changed
  // copy. A "file" type is erased, leaving no type constraint here.
  if (const json::Value* type = current.find("type");
      type != nullptr && type->is_string() && type->as_string() == "file") {
    if (!result) result = value;
    result->erase_member("type");
  } else if (type != nullptr &&
             (is_true_member(current, "nullable") || is_true_member(current, "x-nullable"))) {
    if (std::optional<json::Value> widened = type_with_null(*type)) {
      if (!result) result = value;
      result->set_member("type", std::move(*widened));
    }
  }
  return result;
}

std::optional<json::Value> draft4_types(const json::Value& value, int depth, RewriteMemo* memo,
                                        bool& too_deep) {
  if (memo != nullptr && shared_beyond(value, depth)) {
    return memo->once(RewriteMemo::Rewrite::Types, value,
                      [&] { return draft4_types_uncached(value, depth, memo, too_deep); });
  }
  return draft4_types_uncached(value, depth, memo, too_deep);
}

std::optional<json::Value> without_dialects(const json::Value& value, int depth, RewriteMemo* memo);

std::optional<json::Value> without_dialects_uncached(const json::Value& value, int depth,
                                                     RewriteMemo* memo) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  auto each = [memo](const json::Value& child, int at) {
    return without_dialects(child, at, memo);
  };
  if (value.is_array()) return rewrite_each_item(value, each, depth);
  if (!value.is_object()) return std::nullopt;
  std::optional<json::Value> result;
  // A "$schema" that is no string is read by nothing; a property of that name holds a schema.
  if (const json::Value* dialect = value.find("$schema");
      depth > 0 && dialect != nullptr && dialect->is_string()) {
    // Only below the root is a string "$schema" erased; the root keeps its own.
    result = value;
    result->erase_member("$schema");
  }
  // Extensions are walked: what a reference designates inside one is copied there.
  return rewrite_members(
      value,
      [&](std::string_view name, const json::Value& child, int at) {
        // Of the data-holding names, only "x-" extensions are walked; example, examples, default,
        // enum and const are skipped.
        return holds_data(name) && !name.starts_with("x-") ? std::nullopt : each(child, at);
      },
      depth, std::move(result));
}

std::optional<json::Value> without_dialects(const json::Value& value, int depth,
                                            RewriteMemo* memo) {
  if (memo != nullptr && shared_beyond(value, depth)) {
    return memo->once(RewriteMemo::Rewrite::NestedDialects, value,
                      [&] { return without_dialects_uncached(value, depth, memo); });
  }
  return without_dialects_uncached(value, depth, memo);
}

}  // namespace

// Names whose values are instance data or extensions rather than subschemas; walkers check it so
// they do not read data as schema.
bool holds_data(std::string_view name) {
  return name == "example" || name == "examples" || name == "default" || name == "enum" ||
         name == "const" || name.starts_with("x-");
}

// The root starts at depth 0, so it never goes through the memo, and `schema` is assigned only
// when something changed.
void strip_xml_keywords(json::Value& schema, RewriteMemo* memo) {
  if (std::optional<json::Value> changed = without_xml(schema, 0, memo)) {
    schema = std::move(*changed);
  }
}

void remove_read_only_properties(json::Value& schema, RewriteMemo* memo) {
  // References are resolved in the schema as it came; a removal that would leave one of the
  // remaining references without its target is undone by keeping that target, and the
  // removal runs again until every remaining reference resolves.
  std::vector<std::string> kept;
  // Each pass rewrites from the unchanged `schema`. The first pass runs with no kept locations and
  // no path; later passes track the path so holds_kept can match. The loop ends because rewriting
  // only removes members, so every reference in a result already appears in `schema`, and each
  // repeated pass adds a new kept pointer drawn from those.
  for (;;) {
    std::string path;
    std::optional<json::Value> changed =
        ReadOnlyRemoval(schema, kept, memo).rewrite(schema, kept.empty() ? nullptr : &path, 0);
    if (!changed) return;
    std::vector<std::string_view> references;
    collect_references(*changed, references, 0);
    bool keeps_more = false;
    for (std::string_view reference : references) {
      // Only references that resolved before the removal and no longer do are acted on; one
      // already broken in the input is left alone. E.g. "#/properties/a/properties/id" with id
      // read-only becomes kept, and the next pass spares id.
      if (follow_fragment(*changed, reference) != nullptr ||
          follow_fragment(schema, reference) == nullptr) {
        continue;
      }
      std::expected<std::string, json::Utf8Error> pointer = fragment_pointer(reference);
      if (pointer && std::find(kept.begin(), kept.end(), *pointer) == kept.end()) {
        kept.push_back(std::move(*pointer));
        keeps_more = true;
      }
    }
    // A pass is committed to `schema` only when it breaks no formerly resolvable reference.
    if (!keeps_more) {
      schema = std::move(*changed);
      return;
    }
  }
}

// Returns whether any "$schema" below the root was removed.
bool remove_nested_dialects(json::Value& schema, RewriteMemo* memo) {
  std::optional<json::Value> changed = without_dialects(schema, 0, memo);
  if (!changed) return false;
  schema = std::move(*changed);
  return true;
}

bool rewrite_draft4_types(json::Value& schema, RewriteMemo* memo) {
  bool too_deep = false;
  if (std::optional<json::Value> changed = draft4_types(schema, 0, memo, too_deep)) {
    schema = std::move(*changed);
  }
  // False when some part lay beyond kMaxWalkDepth; changes made above that depth are still
  // applied.
  return !too_deep;
}

}  // namespace palomint::openapi
