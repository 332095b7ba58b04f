/*
 * Turns fields with bracketed names into one nested JSON value, guided by a schema. bracket_value
 * gathers a name's bracketed fields as Field records that start at their first "[". build then
 * groups them by their key at the current level and recurses on the deeper fields with `at` moved
 * to their next "[". At each level it picks array or object from the schema's types and from
 * whether every key is an index. Member and item schemas are looked up through allOf/anyOf/oneOf
 * branches and one-step local "$ref"s, and leaf text goes through coerce_scalar in deepObject
 * style.
 */
#include "openapi/recording/bracket_fields.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "json/never_destroyed.h"
#include "openapi/recording/coercion.h"
#include "referencing/pointer.h"

namespace palomint::openapi {
namespace {

// Built on first call and returned where no property, additionalProperties or items applies, so
// callers always get a reference to an object schema.
const json::Value& empty_schema() {
  static const NeverDestroyed<json::Value> kEmpty(json::Value::object({}));
  return *kEmpty;
}

// What `own` finds in the schema, else in one of its applicator branches ("anyOf": [an object,
// ""] is how optional objects are written), else what `last` finds; null when none says.
template <class Own, class Last>
const json::Value* through_branches(const json::Value& root, const json::Value& start,
                                    const Own& own, const Last& last, int depth = 0) {
  // The reference is followed first, so a branch written as a "$ref" is searched in its target.
  const json::Value& schema = local_target(root, start);
  if (!schema.is_object()) return nullptr;
  // The found schema is resolved too, so callers get the referenced schema rather than a bare
  // "$ref" object.
  if (const json::Value* found = own(schema)) return &local_target(root, *found);
  // Bounds the search through nested applicators, including a branch whose reference leads back to
  // an enclosing schema; at the bound, branches are skipped and only `own` and `last` of that
  // schema are asked.
  constexpr int kMaxBranchDepth = 8;
  if (depth < kMaxBranchDepth) {
    // The search is depth-first, trying branches in order, so the first branch that answers (its
    // own `last` included) wins over later branches and over the outer schema's `last`.
    for (std::string_view applicator : {"allOf", "anyOf", "oneOf"}) {
      const json::Value* branches = schema.find(applicator);
      if (branches == nullptr || !branches->is_array()) continue;
      for (const json::Value& branch : branches->items()) {
        if (const json::Value* found = through_branches(root, branch, own, last, depth + 1)) {
          return found;
        }
      }
    }
  }
  // Reached only when no branch answered. With {"additionalProperties": {}, "anyOf":
  // [{"properties": {"a": {}}}]}, key "a" gets the branch's property, and any other key gets the
  // outer additionalProperties.
  if (const json::Value* found = last(schema)) return &local_target(root, *found);
  return nullptr;
}

// A member that is a boolean, such as "additionalProperties": false, counts as absent here, so
// that key falls back to the empty schema.
const json::Value* object_member(const json::Value& schema, std::string_view name) {
  const json::Value* member = schema.find(name);
  return member != nullptr && member->is_object() ? member : nullptr;
}

// The schema a member of an object meets: its property, else "additionalProperties".
const json::Value& member_schema(const json::Value& root, const json::Value& schema,
                                 std::string_view key) {
  const json::Value* found = through_branches(
      root, schema,
      [&](const json::Value& s) -> const json::Value* {
        const json::Value* properties = object_member(s, "properties");
        return properties != nullptr ? properties->find(key) : nullptr;
      },
      [](const json::Value& s) { return object_member(s, "additionalProperties"); });
  return found != nullptr ? *found : empty_schema();
}

// There is no fallback beyond the branches, so an array schema without "items" reads its items
// under the empty schema.
const json::Value& items_schema(const json::Value& root, const json::Value& schema) {
  const json::Value* found = through_branches(
      root, schema, [](const json::Value& s) { return object_member(s, "items"); },
      [](const json::Value&) -> const json::Value* { return nullptr; });
  return found != nullptr ? *found : empty_schema();
}

// One field at one level of its brackets: `at` is where this level's "[" stands.
struct Field {
  std::string_view brackets;
  std::size_t at;
  std::string_view value;
};

// The rest of a field's brackets as one key: "[b][c]" gives "b][c".
std::string_view whole_key(const Field& field) {
  // Expects `rest` to start with "[" and end with "]"; the outer pair is dropped and the inner
  // ones stay.
  std::string_view rest = field.brackets.substr(field.at);
  return rest.substr(1, rest.size() - 2);
}

// This level's key, and where the next level's "[" stands when brackets follow.
std::pair<std::string_view, std::size_t> next_key(const Field& field) {
  std::string_view rest = field.brackets.substr(field.at);
  // "[a][b]" at 0: close is 2 and "[" follows, so the key is "a" and the next level starts at 3.
  // "[b]c]": "c" follows, so the whole "b]c" is one key with no next level.
  std::size_t close = rest.find(']');
  if (close + 1 == rest.size() || rest[close + 1] != '[') {
    return {whole_key(field), std::string_view::npos};
  }
  return {rest.substr(1, close - 1), field.at + close + 1};
}

std::optional<std::uint64_t> index_of(std::string_view key) {
  // A leading digit is required, so "+1", "-1" and " 1" are not indices. from_chars must consume
  // the whole key and fit 64 bits, so "1a" and 21-digit keys fail too. "007" is accepted as 7.
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::nullopt;
  std::uint64_t index = 0;
  auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
  if (error != std::errc() || end != key.data() + key.size()) return std::nullopt;
  return index;
}

// The values that end at one place, read under its schema (its word computed once).
struct LeafReader {
  // Held by reference: a LeafReader must not outlive the schema it reads under.
  const json::Value& schema;
  ParameterCoercion word = coercion_for_schema(schema);
  json::Value operator()(std::string_view text) const {
    // In deepObject style an array- or object-typed leaf is not split and stays the raw string,
    // while null, boolean and number readings still apply.
    return coerce_scalar(text, word, StyleSettings{1, ParsingStyle::deepObject}, schema);
  }
};

// The fields under one key at one level: values that end there, or fields with deeper brackets
// (never both: a key holding both sends its deeper fields to keys of their own).
struct Group {
  std::string_view key;
  std::vector<std::string_view> values;
  std::vector<Field> deeper;
};

json::Value build(std::span<const Field> fields, const json::Value& schema, const json::Value& root,
                  int level) {
  std::vector<Group> groups;
  FlatHashMap<std::string_view, std::size_t> by_key;
  // Keeps groups in first-appearance order. The returned reference can be invalidated by a later
  // push_back, so each use takes it fresh.
  auto group = [&](std::string_view key) -> Group& {
    auto [found, added] = by_key.try_emplace(key, groups.size());
    if (added) groups.push_back(Group{key, {}, {}});
    return groups[found->second];
  };
  for (const Field& field : fields) {
    auto [key, next] = next_key(field);
    if (next == std::string_view::npos) {
      group(key).values.push_back(field.value);
    } else if (level + 1 >= json::kMaxDepth) {  // repeated values still take a level
      group(whole_key(field)).values.push_back(field.value);
    } else {
      group(key).deeper.push_back(field);
    }
  }
  // `count` is fixed so the groups added below are not revisited. For "a[b]=1&a[b][c]=2", group
  // "b" keeps value "1", and the deeper field becomes group "b][c" with value "2".
  for (std::size_t i = 0, count = groups.size(); i < count; ++i) {
    if (groups[i].values.empty() || groups[i].deeper.empty()) continue;
    std::vector<Field> deeper = std::move(groups[i].deeper);
    // Emptied explicitly because a moved-from vector's state is unspecified, and the code below
    // treats an empty `deeper` as a leaf.
    groups[i].deeper.clear();
    for (const Field& field : deeper) group(whole_key(field)).values.push_back(field.value);
  }
  auto descend = [&](std::vector<Field>& deeper, const json::Value& under) {
    // Every field in `deeper` has a next level, since only such fields were put there.
    for (Field& field : deeper) field.at = next_key(field).second;
    return build(deeper, under, root, level + 1);
  };

  const jsonschema::JsonTypeSet types = coercion_for_schema(schema).types;
  // An empty schema takes the fallback word, which allows both Array and Object, so the level
  // becomes an object.
  bool array =
      types.contains(jsonschema::JsonType::Array) && !types.contains(jsonschema::JsonType::Object);
  std::vector<std::pair<std::uint64_t, std::size_t>> indexed;
  for (std::size_t i = 0; array && i < groups.size(); ++i) {
    // An empty key ("[]") does not block an array, but a single non-index key turns the whole
    // level into an object.
    if (groups[i].key.empty()) continue;
    std::optional<std::uint64_t> index = index_of(groups[i].key);
    if (!index)
      array = false;
    else
      indexed.emplace_back(*index, i);
  }
  if (array) {
    const json::Value& item = items_schema(root, schema);
    const LeafReader leaf{item};
    // Stable, so equal indices keep the order sent: "x[1]=a&x[01]=b&x[0]=c" gives ["c", "a", "b"].
    std::ranges::stable_sort(indexed, {}, &std::pair<std::uint64_t, std::size_t>::first);
    std::vector<json::Value> items;
    // Under an index, all deeper fields form one item ("x[0][a]=1&x[0][b]=2" gives one object).
    // Under "[]", each deeper field is its own item ("x[][a]=1&x[][b]=2" gives two objects).
    auto add = [&](Group& g, bool each_field_an_item) {
      for (std::string_view value : g.values) items.push_back(leaf(value));
      if (g.deeper.empty()) return;
      if (!each_field_an_item) {
        items.push_back(descend(g.deeper, item));
        return;
      }
      for (const Field& field : g.deeper) {
        std::vector<Field> one{field};
        items.push_back(descend(one, item));
      }
    };
    for (const auto& [index, i] : indexed) add(groups[i], false);
    // The "[]" items come after every indexed item, wherever they appeared among the fields.
    if (auto appended = by_key.find(std::string_view()); appended != by_key.end()) {
      add(groups[appended->second], true);
    }
    return json::Value::array(std::move(items));
  }
  std::vector<json::Member> members;
  members.reserve(groups.size());
  for (Group& g : groups) {
    const json::Value& member = member_schema(root, schema, g.key);
    json::Value value;
    if (!g.deeper.empty()) {
      value = descend(g.deeper, member);
    } else if (g.values.size() == 1) {
      value = LeafReader{member}(g.values.front());
    } else {
      const LeafReader leaf{member};
      std::vector<json::Value> items;
      items.reserve(g.values.size());
      for (std::string_view text : g.values) items.push_back(leaf(text));
      value = json::Value::array(std::move(items));
    }
    // Keys are used verbatim, including "" and folded keys such as "b][c".
    members.push_back(json::Member{json::Value::string(g.key), std::move(value)});
  }
  return json::Value::object(std::move(members));
}

}  // namespace

const json::Value& local_target(const json::Value& root, const json::Value& schema) {
  const json::Value* ref = schema.is_object() ? schema.find("$ref") : nullptr;
  if (ref == nullptr || !ref->is_string()) return schema;
  std::string_view pointer = ref->as_string();
  while (pointer.starts_with('#')) pointer.remove_prefix(1);
  const json::Value* target = referencing::pointer_lookup(root, pointer);
  // A pointer that finds nothing in `root` leaves the schema as written.
  return target != nullptr ? *target : schema;
}

std::optional<json::Value> bracket_value(const QueryValues& fields, std::string_view name,
                                         const json::Value& schema, const json::Value& root,
                                         int level) {
  auto found = fields.by_bracket.find(name);
  // A name whose list of fields is empty counts as absent.
  if (found == fields.by_bracket.end() || found->second.empty()) return std::nullopt;
  std::vector<Field> top;
  top.reserve(found->second.size());
  for (const BracketField& field : found->second)
    top.push_back(Field{field.brackets, 0, field.value});
  // The top schema is resolved before build, so the first array-or-object choice sees its target.
  return build(top, local_target(root, schema), root, level);
}

std::optional<json::Value> deep_object_value(const QueryValues& fields, std::string_view name,
                                             const json::Value& schema, ParameterCoercion word,
                                             const json::Value& root, int level,
                                             RepeatedField repeated) {
  // A plain field wins over bracketed ones, and `repeated` picks which of its repeated values
  // counts.
  if (auto plain = fields.by_name.find(name); plain != fields.by_name.end()) {
    const QueryValueList& values = plain->second;
    std::string_view text = repeated == RepeatedField::first ? values.front() : values.back();
    // Under an object schema, "metadata=" stays the string "" because deepObject style never
    // splits; "null" would still read as null when the schema allows null.
    return coerce_scalar(text, word, StyleSettings{1, ParsingStyle::deepObject}, schema);
  }
  return bracket_value(fields, name, schema, root, level);
}

}  // namespace palomint::openapi
