/*
 * Builds one typed JSON value from dotted member pairs by walking the schema. by_schema looks at
 * the schema's "type". For "object" it groups pairs by their head as a member name, and for
 * "array" by their head read as an index. Any other type, or depth at kMaxMemberDepth, gives a
 * leaf reading. group_value sits between the levels: a group whose pairs all lack a tail becomes a
 * leaf, and otherwise only the pairs with a tail go one level deeper, with depth raised by one.
 */
#include "openapi/recording/member_paths.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <optional>
#include <system_error>
#include <vector>

#include "json/never_destroyed.h"
#include "openapi/recording/coercion.h"

namespace palomint::openapi {
namespace {

// Query names are outside data: a name of thousands of dots must not nest as deep. Paths
// deeper than the readers' nesting limit end in a leaf reading of what is left.
constexpr int kMaxMemberDepth = json::kMaxDepth;

// The schema for members and items the parent schema does not describe. It is never destroyed, so
// the reference stays valid during static teardown.
const json::Value& empty_schema() {
  static const NeverDestroyed<json::Value> schema(json::Value::object({}));
  return *schema;
}

json::Value group_value(std::span<const MemberPair> pairs, const json::Value& schema, int depth);

json::Value leaf_reading(std::span<const MemberPair> pairs, const json::Value& schema) {
  // Only the first pair's text is read, so later values of the same path are dropped.
  if (pairs.empty()) return json::Value::null();
  return coerce_scalar(pairs.front().second, coercion_for_schema(schema), StyleSettings{}, schema);
}

// "+"? digit+ within 32 bits; leading zeros allowed.
std::optional<std::uint32_t> array_index(std::string_view head) {
  // "+07" reads as 7. "+" alone becomes empty and fails, "-1" and "3x" fail in from_chars or the
  // end check, and anything past 32 bits fails as out of range.
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  std::uint32_t index = 0;
  auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), index);
  if (error != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return index;
}

// Groups `pairs` by a key of their head, in ascending key order with the pairs of one key
// in input order, and calls `read(key, group)` once per key.
template <class Key, class KeyOf, class Read>
void for_each_group(std::span<const MemberPair> pairs, KeyOf key_of, Read read) {
  struct Keyed {
    Key key;
    MemberPair rest;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(pairs.size());
  for (const MemberPair& pair : pairs) {
    auto [head, tail] = split_member_path(pair.first);
    // A pair whose head gives no key is dropped, for example a non-numeric array index. Its tail
    // is empty when the path had no dot.
    if (std::optional<Key> key = key_of(head)) keyed.push_back(Keyed{*key, {tail, pair.second}});
  }
  // The sort is stable, so within one key the pairs keep their input order and a leaf reading
  // takes the earliest value. Example: "b.x", "a", "b.y" give key a, then key b with tails x and
  // y.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
  std::vector<MemberPair> group;
  for (std::size_t i = 0; i < keyed.size();) {
    group.clear();
    std::size_t j = i;
    // `group` is reused for every key, so `read` must not keep the span past its own call.
    for (; j < keyed.size() && keyed[j].key == keyed[i].key; ++j) group.push_back(keyed[j].rest);
    read(keyed[i].key, std::span<const MemberPair>(group));
    i = j;
  }
}

json::Value by_schema(std::span<const MemberPair> pairs, const json::Value& schema, int depth) {
  const json::Value* type = schema.is_object() ? schema.find("type") : nullptr;
  std::string_view type_name = type != nullptr ? type->as_string() : std::string_view();
  // The depth check comes before any grouping, so at the limit all remaining pairs collapse to the
  // first pair's leaf reading.
  if (depth >= kMaxMemberDepth) return leaf_reading(pairs, schema);

  if (type_name == "object") {
    const json::Value* properties = schema.find("properties");
    // A "properties" that is not an object counts as absent, so every member is read under the
    // empty schema.
    if (properties != nullptr && !properties->is_object()) properties = nullptr;
    std::vector<json::Member> members;
    for_each_group<std::string_view>(
        pairs, [](std::string_view head) { return std::optional<std::string_view>(head); },
        [&](std::string_view head, std::span<const MemberPair> group) {
          // Each key appears once, so the object holds no duplicate member names. An empty head,
          // as in ".x", becomes the member "".
          const json::Value* member = properties != nullptr ? properties->find(head) : nullptr;
          members.push_back(json::Member{
              json::Value::string(head),
              group_value(group, member != nullptr ? *member : empty_schema(), depth + 1)});
        });
    return json::Value::object(std::move(members));
  }

  if (type_name == "array") {
    const json::Value* items = schema.find("items");
    // Only an object "items" is used. An array of item schemas, or none, falls back to the empty
    // schema.
    const json::Value& item_schema =
        items != nullptr && items->is_object() ? *items : empty_schema();
    std::vector<json::Value> values;
    // Indices only order the elements and their values are dropped, so indices 0 and 5 give a
    // two-element array.
    for_each_group<std::uint32_t>(pairs, array_index,
                                  [&](std::uint32_t, std::span<const MemberPair> group) {
                                    values.push_back(group_value(group, item_schema, depth + 1));
                                  });
    return json::Value::array(std::move(values));
  }

  return leaf_reading(pairs, schema);
}

json::Value group_value(std::span<const MemberPair> pairs, const json::Value& schema, int depth) {
  auto has_tail = [](const MemberPair& pair) { return !pair.first.empty(); };
  // If any pair has a tail, the pairs without one are dropped. Example: [("", "1"), ("b", "2")]
  // keeps only ("b", "2") and reads it as an object or array.
  if (std::none_of(pairs.begin(), pairs.end(), has_tail)) return leaf_reading(pairs, schema);
  std::vector<MemberPair> deeper;
  std::copy_if(pairs.begin(), pairs.end(), std::back_inserter(deeper), has_tail);
  return by_schema(deeper, schema, depth);
}

}  // namespace

std::pair<std::string_view, std::string_view> split_member_path(std::string_view path) {
  std::size_t dot = path.find('.');
  // Only the first dot splits, so "owner.id.x" gives ("owner", "id.x").
  if (dot == std::string_view::npos) return {path, std::string_view()};
  return {path.substr(0, dot), path.substr(dot + 1)};
}

json::Value coerce_by_schema(std::span<const MemberPair> pairs, const json::Value& schema) {
  // Unlike coerce_member_group, this applies the schema's type at once, even when no pair has a
  // tail.
  return by_schema(pairs, schema, 0);
}

json::Value coerce_member_group(std::span<const MemberPair> pairs, const json::Value& schema) {
  return group_value(pairs, schema, 0);
}

}  // namespace palomint::openapi
