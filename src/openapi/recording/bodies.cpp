#include "openapi/recording/bodies.h"

#include <string>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "openapi/recording/coercion.h"
#include "openapi/recording/query.h"
#include "openapi/schema/preregistration.h"
#include "referencing/pointer.h"

namespace palomint::openapi {
namespace {

// One step along a local "$ref" of the schema itself.
const json::Value& follow_local_ref(const json::Value& schema) {
  const json::Value* ref = schema.is_object() ? schema.find("$ref") : nullptr;
  if (ref == nullptr || !ref->is_string()) return schema;
  std::string_view pointer = ref->as_string();
  while (pointer.starts_with('#')) pointer.remove_prefix(1);
  const json::Value* target = referencing::pointer_lookup(schema, pointer);
  return target != nullptr ? *target : schema;
}

std::optional<json::Value> json_value(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace

json::Value parse_form_body(std::string_view body, const json::Value& schema,
                            const PropertyCoercions& words) {
  static const json::Value kEmptySchema = json::Value::object({});
  const json::Value& target = follow_local_ref(schema);
  const json::Value* properties = target.is_object() ? target.find("properties") : nullptr;
  if (properties != nullptr && !properties->is_object()) properties = nullptr;
  QueryValues fields;
  parse_query_string(fields, std::optional<std::string_view>(body), false);
  std::vector<json::Member> members;
  for (const auto& [name, values] : fields.by_name) {
    const json::Value* property = properties != nullptr ? properties->find(name) : nullptr;
    const json::Value& subschema = property != nullptr ? *property : kEmptySchema;
    ParameterCoercion word = fallback_coercion();
    if (property != nullptr) {
      auto found = words.find(name);
      word = found != words.end() ? found->second : coercion_for_schema(subschema);
    }
    members.push_back(json::Member{
        json::Value::string(name),
        coerce_scalar(values.back(), word, StyleSettings{word.explode, word.style}, subschema)});
  }
  return json::Value::object(std::move(members));
}

std::optional<json::Value> request_body_value(const Interaction& interaction,
                                              const Parameter& body) {
  const BodyParameterFields* fields = body.body();
  if (!interaction.body || fields == nullptr) return std::nullopt;
  const std::string* content_type = interaction.headers.get_ignore_case("content-type");
  if (content_type == nullptr) return std::nullopt;
  std::optional<http::MediaType> media_type = http::MediaType::parse(*content_type);
  if (!media_type) return std::nullopt;
  auto [type, subtype] = http::media_type_parts(*media_type);
  std::string_view text = *interaction.body;
  if (http::is_json_media_type(type, subtype)) return json_value(text);
  if (type == "multipart") {
    if (is_binary_string_schema(body.schema)) return json::Value::string(json::utf8_lossy(text));
    return std::nullopt;
  }
  if (type == "application" && subtype == "x-www-form-urlencoded") {
    return parse_form_body(text, body.schema, fields->property_coercions);
  }
  if (subtype == "xml" && (type == "text" || type == "application")) return std::nullopt;
  if (type == "text" || (type == "application" && subtype == "octet-stream")) {
    return json::Value::string(json::utf8_lossy(text));
  }
  return std::nullopt;
}

std::optional<json::Value> response_body_value(std::string_view body,
                                               std::string_view content_type) {
  std::optional<http::MediaType> media_type = http::MediaType::parse(content_type);
  if (!media_type) return std::nullopt;
  auto [type, subtype] = http::media_type_parts(*media_type);
  if (!http::is_json_media_type(type, subtype)) return std::nullopt;
  return json_value(body);
}

}  // namespace palomint::openapi
