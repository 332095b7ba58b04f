// One builder per parameter location and dialect: each compiles the parameter's schema,
// builds its keyword inventory with the locations that a value arriving there can never make
// fail marked Positive, and assembles the finished Parameter. The name and schema are moved
// into the record; errors come from compiling the schema, from building its inventory and
// from reading its types.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "openapi/model/parameter.h"
#include "openapi/model/ref_resolver.h"
#include "openapi/model/vocabulary.h"
#include "openapi/schema/keyword_map.h"
#include "referencing/draft.h"

namespace palomint::openapi {

using ParameterResult = std::expected<Parameter, SpecError>;

ParameterResult build_openapi3_path_keywords(std::string name, bool explode, PathStyle style,
                                             json::Value schema, referencing::Draft draft);
ParameterResult build_openapi3_query_keywords(std::string name, bool explode, ParsingStyle style,
                                              json::Value schema, referencing::Draft draft);
ParameterResult build_openapi3_header_keywords(std::string name, bool explode, json::Value schema,
                                               referencing::Draft draft);
ParameterResult build_openapi3_cookie_keywords(std::string name, bool explode, json::Value schema,
                                               referencing::Draft draft);

// A parameter described by "content": its value is read as the content's media type says,
// not by style, so its schema is registered as a JSON body's is. Every keyword of a reading
// that traces nothing is unsupported.
ParameterResult build_openapi3_content_keywords(std::string name, ParameterLocation location,
                                                ContentReading reading, json::Value schema,
                                                referencing::Draft draft);

ParameterResult build_swagger2_path_keywords(std::string name, CollectionFormat format,
                                             json::Value schema, referencing::Draft draft);
ParameterResult build_swagger2_query_keywords(std::string name, CollectionFormat format,
                                              json::Value schema, referencing::Draft draft);
ParameterResult build_swagger2_header_keywords(std::string name, CollectionFormat format,
                                               json::Value schema, referencing::Draft draft);
// A schema whose "type" is "file" is compiled without it and stored with it.
ParameterResult build_swagger2_form_keywords(std::string name, CollectionFormat format,
                                             json::Value schema, referencing::Draft draft);
// The inventory depends on how the body is encoded: `form_media_type` is the operation's
// form-like media type, absent when it has none. The body's XML places join `xml_graph`.
ParameterResult build_swagger2_body_keywords(
    std::string name, std::string media_type, json::Value schema,
    std::optional<std::string_view> form_media_type, referencing::Draft draft,
    const std::shared_ptr<XmlHintGraph>& xml_graph = nullptr);

// A path segment is never empty, so "minLength": 1 (at the schema or at the end of its chain
// of local references) can never fail.
void register_path_min_length_entry(const json::Value& schema, KeywordMap& map);
// A raw text always reads as the container type the schema asks for, with at least one item.
void register_container_type_entries(const json::Value& schema, KeywordMap& map);
// Headers that HTTP clients set themselves: "host", "content-length", "transfer-encoding",
// in any letter case.
bool is_client_managed_header(std::string_view name) noexcept;

}  // namespace palomint::openapi
