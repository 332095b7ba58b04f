#include "openapi/schema/rewrites.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::openapi {
namespace {

// Deeper than any hand-written schema; a generated one stops being walked there.
constexpr int kMaxWalkDepth = 512;

// Rewrites `value` through `rewrite`, which returns the changed value or none; a container
// is copied only when one of its children changed, so untouched subtrees stay shared.
template <typename Rewrite>
std::optional<json::Value> rewrite_each_item(const json::Value& array, Rewrite&& rewrite,
                                             int depth) {
  std::optional<json::Value> result;
  for (std::size_t i = 0; i < array.size(); ++i) {
    std::optional<json::Value> changed = rewrite(array.items()[i], depth + 1);
    if (!changed) continue;
    if (!result) result = array;
    result->items_mut()[i] = std::move(*changed);
  }
  return result;
}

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

std::optional<json::Value> without_xml(const json::Value& schema, int depth);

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

std::optional<json::Value> without_xml(const json::Value& schema, int depth) {
  if (depth > kMaxWalkDepth) return std::nullopt;
  if (schema.is_array()) return rewrite_each_item(schema, without_xml, depth);
  if (!schema.is_object()) return std::nullopt;
  std::optional<json::Value> result;
  if (schema.find("xml") != nullptr) {
    result = schema;
    result->erase_member("xml");
  }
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
  std::optional<json::Value> changed =
      rewrite_each_member(result ? *result : schema, without_read_only, depth);
  if (changed) result = std::move(changed);
  return result;
}

}  // namespace

void strip_xml_keywords(json::Value& schema) {
  if (std::optional<json::Value> changed = without_xml(schema, 0)) schema = std::move(*changed);
}

void remove_read_only_properties(json::Value& schema) {
  if (std::optional<json::Value> changed = without_read_only(schema, 0))
    schema = std::move(*changed);
}

}  // namespace palomint::openapi
