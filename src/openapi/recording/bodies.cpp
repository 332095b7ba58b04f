#include "openapi/recording/bodies.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "http/multipart.h"
#include "http/xml_reader.h"
#include "json/never_destroyed.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "openapi/model/response_contents.h"
#include "openapi/recording/bracket_fields.h"
#include "openapi/recording/coercion.h"
#include "openapi/recording/parameter_values.h"
#include "openapi/recording/query.h"
#include "openapi/recording/xml_body.h"
#include "openapi/schema/preregistration.h"

namespace palomint::openapi {
namespace {

std::optional<json::Value> json_value(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// The "properties" of the schema (after one local "$ref" step), when it has an object of them.
const json::Value* body_properties(const json::Value& schema) {
  const json::Value& target = local_target(schema, schema);
  const json::Value* properties = target.is_object() ? target.find("properties") : nullptr;
  return properties != nullptr && properties->is_object() ? properties : nullptr;
}

// One field of a form or multipart body, read under its property's word (given, or taken from
// the property's schema); a field without a property is read as any type, string preferred.
json::Value read_body_field(std::string_view name, std::string_view text,
                            const json::Value* properties, const PropertyCoercions& words) {
  static const NeverDestroyed<json::Value> kEmptySchema(json::Value::object({}));
  const json::Value* property = properties != nullptr ? properties->find(name) : nullptr;
  const json::Value& subschema = property != nullptr ? *property : *kEmptySchema;
  ParameterCoercion word = fallback_coercion();
  if (property != nullptr) {
    auto found = words.find(absl::string_view(name.data(), name.size()));
    word = found != words.end() ? found->second : coercion_for_schema(subschema);
  }
  return coerce_scalar(text, word, StyleSettings{word.explode, word.style}, subschema);
}

bool is_json_part(const http::MultipartPart& part) {
  std::optional<std::string_view> content_type = part.content_type();
  if (!content_type) return false;
  std::optional<http::MediaType> media_type = http::MediaType::parse(*content_type);
  if (!media_type) return false;
  auto [type, subtype] = http::media_type_parts(*media_type);
  return http::is_json_media_type(type, subtype);
}

}  // namespace

json::Value parse_form_body(std::string_view body, const json::Value& schema,
                            const PropertyCoercions& words, const json::TextSet& encoded) {
  const json::Value* properties = body_properties(schema);
  // A property with an encoding of a structured style arrives in several fields, read as a
  // query parameter of that style is.
  struct Structured {
    std::string_view name;
    const json::Value* schema;
    ParameterCoercion word;
    QueryReading reading;
    bool plain = false;  // a deepObject property sent as one plain field
  };
  std::vector<Structured> structured;
  bool brackets = false;
  for (const std::string& name : encoded) {
    const json::Value* property = properties != nullptr ? properties->find(name) : nullptr;
    // A property that refers to a component finds its copy in the body's own schema.
    if (property != nullptr) property = &local_target(schema, *property);
    auto word = words.find(name);
    if (property == nullptr || word == words.end()) continue;
    const ParameterCoercion coercion = word->second;
    const QueryReading reading = query_reading(
        coercion.style, coercion.explode != 0, coercion.types.contains(jsonschema::JsonType::Array),
        coercion.types.contains(jsonschema::JsonType::Object));
    if (reading == QueryReading::FirstValue) continue;
    brackets = brackets || reading == QueryReading::BracketObject;
    structured.push_back({name, property, coercion, reading});
  }
  QueryValues fields;
  parse_query_string(fields, std::optional<std::string_view>(body), brackets);
  // The bracketed fields beside a deepObject property's plain field stay fields of their own,
  // so the body's schema sees them.
  for (Structured& s : structured) {
    s.plain = s.reading == QueryReading::BracketObject && fields.by_name.contains(s.name);
  }
  auto read_structurally = [&](std::string_view field) {
    for (const Structured& s : structured) {
      if (field == s.name) return true;
      if (s.reading == QueryReading::BracketObject && !s.plain && field.starts_with(s.name) &&
          field.find('[') == s.name.size() && field.back() == ']') {
        return true;
      }
    }
    return false;
  };
  std::vector<json::Member> members;
  for (const auto& [name, values] : fields.by_name) {
    if (!structured.empty() && read_structurally(name)) continue;
    members.push_back(json::Member{json::Value::string(name),
                                   read_body_field(name, values.back(), properties, words)});
  }
  for (const Structured& s : structured) {
    std::optional<json::Value> value =
        s.reading == QueryReading::BracketObject
            ? deep_object_value(fields, s.name, *s.schema, s.word, schema, 2, RepeatedField::last)
            : structured_query_value(fields, s.name, *s.schema, s.reading);
    if (value) {
      members.push_back(json::Member{json::Value::string(s.name), std::move(*value)});
    }
  }
  return json::Value::object(std::move(members));
}

json::Value parse_multipart_body(std::string_view body, std::string_view boundary,
                                 const json::Value& schema, const PropertyCoercions& words) {
  const json::Value* properties = body_properties(schema);
  http::MultipartReader reader(body, boundary);
  // A later part of a name replaces an earlier one when the object is built.
  std::vector<json::Member> members;
  std::string storage;
  while (true) {
    auto part = reader.next_part();
    if (!part || !*part) break;  // a reader error ends the body like its end
    const http::MultipartPart& read = **part;
    if (!read.name) continue;
    std::optional<json::Value> value;
    if (is_json_part(read)) value = json_value(read.body);
    if (!value) {
      value =
          read_body_field(*read.name, json::utf8_lossy_view(read.body, storage), properties, words);
    }
    members.push_back(json::Member{json::Value::string(*read.name), std::move(*value)});
  }
  return json::Value::object(std::move(members));
}

std::expected<json::Value, BodyUnread> read_json_text(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) {
    return std::unexpected(json::nests_too_deep(value.error()) ? BodyUnread::TooDeep
                                                               : BodyUnread::Unreadable);
  }
  return std::move(*value);
}

void ready_xml_hints(const http::MediaType& body_type, json::Value& source, XmlHints& hints) {
  if (source.is_null()) return;
  auto [type, subtype] = http::media_type_parts(body_type);
  if (!http::is_xml_media_type(type, subtype)) return;
  // Built whole before it replaces anything, so a build that runs out of memory leaves the
  // range waiting as it was.
  hints = collect_xml_hints(source);
  source = json::Value();
}

// JSON and XML readers stop at the same depth, so one text names both.
static_assert(http::kMaxXmlDepth == static_cast<std::size_t>(json::kMaxDepth));

std::string too_deep_text() {
  return fmt::format("Body nesting exceeds {} levels", json::kMaxDepth);
}

std::expected<json::Value, BodyUnread> read_request_body(const Interaction& interaction,
                                                         const Parameter& body) {
  const BodyParameterFields* fields = body.body();
  if (!interaction.body || fields == nullptr) return std::unexpected(BodyUnread::Unreadable);
  const std::string* content_type = interaction.headers.get_ignore_case("content-type");
  if (content_type == nullptr) return std::unexpected(BodyUnread::Unreadable);
  std::optional<http::MediaType> media_type = http::MediaType::parse(*content_type);
  if (!media_type) return std::unexpected(BodyUnread::Unreadable);
  auto [type, subtype] = http::media_type_parts(*media_type);
  if (!reads_body_type(type, subtype, BodySide::request)) {
    return std::unexpected(BodyUnread::Unreadable);
  }
  std::string_view text = *interaction.body;
  if (http::is_json_media_type(type, subtype)) return read_json_text(text);
  if (type == "multipart") {
    if (is_binary_string_schema(body.schema)) return json::Value::string(json::utf8_lossy(text));
    std::optional<std::string_view> boundary = http::multipart_boundary(*media_type);
    if (!boundary) return std::unexpected(BodyUnread::Unreadable);
    return parse_multipart_body(text, *boundary, body.schema, fields->property_coercions);
  }
  if (type == "application" && subtype == "x-www-form-urlencoded") {
    return parse_form_body(text, body.schema, fields->property_coercions,
                           fields->encoded_properties);
  }
  if (http::is_xml_media_type(type, subtype)) return read_xml_body(text, fields->xml_hints);
  // Text and octet streams, the rest of what a request's body is read as.
  return json::Value::string(json::utf8_lossy(text));
}

std::expected<json::Value, BodyUnread> read_response_body(std::string_view body,
                                                          const http::MediaType& media_type,
                                                          const XmlHints& hints) {
  auto [type, subtype] = http::media_type_parts(media_type);
  if (http::is_json_media_type(type, subtype)) return read_json_text(body);
  if (http::is_xml_media_type(type, subtype)) return read_xml_body(body, hints);
  return std::unexpected(BodyUnread::Unreadable);
}

}  // namespace palomint::openapi
