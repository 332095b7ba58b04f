/*
 * Turns the entries of an operation's "parameters" array into Parameter records held in a
 * ParameterList. Each entry is resolved through its $ref when it has one, then placed by its
 * "name" and "in". It is then built by the Swagger 2.0 or the OpenAPI 3 path, depending on the
 * resolver's version; each path reads the schema and serialization attributes and hands them to
 * the per-location inventory builders. Failures are collected into a problems vector rather than
 * stopping the loop, and a failed declaration that still names a known place is kept as a left-out
 * record. ParameterList wraps the caller's vector with a key index, so a later declaration
 * replaces an earlier one. add_template_path_parameters skips names already present, so running it
 * after the declared parameters lets those declarations win.
 */
#include "openapi/build/parameters.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "http/media_type.h"
#include "openapi/build/parameter_inventories.h"
#include "openapi/build/parameter_readers.h"
#include "openapi/schema/hydration.h"

namespace palomint::openapi {

namespace {

using jsonschema::JsonType;
using referencing::Draft;

SpecError missing(std::string_view field) {
  return SpecError{SpecError::MissingField{field}};
}

// `absent` is the value returned when the key is missing. Callers pass true for query and cookie
// and false for path and header. A present but non-boolean "explode" is an InvalidType error,
// never a fallback.
std::expected<bool, SpecError> read_explode(const json::Value& value, bool absent) {
  const json::Value* explode = value.find("explode");
  if (explode == nullptr) return absent;
  if (!explode->is_bool()) {
    return std::unexpected(SpecError{SpecError::InvalidType{"explode", JsonType::Boolean}});
  }
  return explode->as_bool();
}

// "cookie" is known only to OpenAPI 3, and "formData" and "body" only to Swagger 2.0. A word from
// the other dialect gives none, as does any other spelling or letter case.
std::optional<ParameterLocation> location_word(std::string_view in, ParameterDialect dialect) {
  if (in == "path") return ParameterLocation::path;
  if (in == "query") return ParameterLocation::query;
  if (in == "header") return ParameterLocation::header;
  if (dialect == ParameterDialect::openapi3) {
    if (in == "cookie") return ParameterLocation::cookie;
  } else {
    if (in == "formData") return ParameterLocation::form_data;
    if (in == "body") return ParameterLocation::body;
  }
  return std::nullopt;
}

// The HydrateError moves into the error, while left_out names the parameter, e.g. "header
// parameter X-Id", together with the reason its reference was not followed.
SpecError hydration_failed(HydrateError error, ParameterLocation location, std::string_view name) {
  UntracedSchema left_out{parameter_target(location, name), unfollowed_reference_reason(error)};
  return SpecError{SpecError::HydrationFailed{std::move(error)}, std::move(left_out)};
}

std::expected<json::Value, SpecError> hydrated_schema(const RefResolver& context,
                                                      const json::Value& value,
                                                      ParameterLocation location,
                                                      std::string_view name) {
  const json::Value* schema = value.find("schema");
  // Reached by OpenAPI 3 parameters with neither "schema" nor "content" and by Swagger 2.0 body
  // parameters without "schema". Both report MissingField "schema".
  if (schema == nullptr) return std::unexpected(missing("schema"));
  std::expected<json::Value, HydrateError> hydrated = hydrate_refs(*schema, context.root());
  if (!hydrated)
    return std::unexpected(hydration_failed(std::move(hydrated.error()), location, name));
  return std::move(*hydrated);
}

// A parameter described by the one media type of its "content": a map of any other size
// describes nothing to read, and the parameter is left out as one without a schema.
std::expected<Parameter, SpecError> build_openapi3_content(const RefResolver& context,
                                                           const json::Value& content,
                                                           std::string name,
                                                           ParameterLocation location) {
  if (!content.is_object() || content.size() != 1) return std::unexpected(missing("schema"));
  const json::Member& media = content.members().front();
  std::optional<http::MediaType> media_type = http::MediaType::parse(media.name());
  if (!media_type || !http::holds_media_types(*media_type)) {
    // No value is read under a key that holds no media type: left out, named as such a key of
    // a request body or a response is.
    SpecError error{SpecError::InvalidValue{std::string(media.name()), "content"}};
    error.left_out =
        UntracedSchema{parameter_target(location, name), media_key_reason(media.name())};
    return std::unexpected(std::move(error));
  }
  // Only JSON media types are read as JSON. Any other media type the key holds stays untraced, so
  // every keyword of a "text/plain" parameter is unsupported.
  ContentReading reading = ContentReading::untraced;
  auto [type, subtype] = http::media_type_parts(*media_type);
  if (http::is_json_media_type(type, subtype)) reading = ContentReading::json;
  // A media type without a schema admits any value.
  json::Value schema = json::Value::object({});
  // A media object that is not an object, or that has no "schema", keeps the empty schema.
  if (const json::Value* declared =
          media.value.is_object() ? media.value.find("schema") : nullptr) {
    std::expected<json::Value, HydrateError> hydrated = hydrate_refs(*declared, context.root());
    if (!hydrated) {
      return std::unexpected(hydration_failed(std::move(hydrated.error()), location, name));
    }
    schema = std::move(*hydrated);
  }
  return build_openapi3_content_keywords(std::move(name), location, reading, std::move(schema),
                                         schema_draft(context.version()));
}

std::expected<Parameter, SpecError> build_openapi3(const RefResolver& context,
                                                   const json::Value& value, std::string name,
                                                   ParameterLocation location) {
  // "schema" takes precedence: "content" is consulted only when "schema" is absent.
  if (value.find("schema") == nullptr) {
    if (const json::Value* content = value.find("content")) {
      return build_openapi3_content(context, *content, std::move(name), location);
    }
  }
  std::expected<json::Value, SpecError> schema = hydrated_schema(context, value, location, name);
  if (!schema) return std::unexpected(std::move(schema.error()));
  // 2020-12 for OpenAPI 3.1, Draft 4 for OpenAPI 3.0.
  Draft draft = schema_draft(context.version());
  switch (location) {
    case ParameterLocation::path: {
      std::expected<PathStyle, SpecError> style = read_path_style(value);
      if (!style) return std::unexpected(std::move(style.error()));
      // A path parameter that omits "explode" does not explode.
      std::expected<bool, SpecError> explode = read_explode(value, false);
      if (!explode) return std::unexpected(std::move(explode.error()));
      return build_openapi3_path_keywords(std::move(name), *explode, *style, std::move(*schema),
                                          draft);
    }
    case ParameterLocation::query: {
      std::expected<ParsingStyle, SpecError> style = read_query_style(value);
      if (!style) return std::unexpected(std::move(style.error()));
      std::expected<bool, SpecError> explode = read_explode(value, true);
      if (!explode) return std::unexpected(std::move(explode.error()));
      return build_openapi3_query_keywords(std::move(name), *explode, *style, std::move(*schema),
                                           draft);
    }
    case ParameterLocation::header: {
      std::expected<bool, SpecError> explode = read_explode(value, false);
      if (!explode) return std::unexpected(std::move(explode.error()));
      return build_openapi3_header_keywords(std::move(name), *explode, std::move(*schema), draft);
    }
    // Only cookie reaches here, because location_word gives the OpenAPI 3 dialect just path,
    // query, header and cookie.
    default: {
      std::expected<bool, SpecError> explode = read_explode(value, true);
      if (!explode) return std::unexpected(std::move(explode.error()));
      return build_openapi3_cookie_keywords(std::move(name), *explode, std::move(*schema), draft);
    }
  }
}

std::expected<Parameter, SpecError> build_swagger2(RefResolver& context, const json::Value& value,
                                                   std::string name, ParameterLocation location) {
  // A body keeps its schema under "schema" rather than spread over its own members. Its media
  // types come from the resolver, and its XML places join the resolver's shared hint graph.
  if (location == ParameterLocation::body) {
    std::expected<json::Value, SpecError> schema = hydrated_schema(context, value, location, name);
    if (!schema) return std::unexpected(std::move(schema.error()));
    const std::optional<std::string>& form = context.form_media_type();
    return build_swagger2_body_keywords(
        std::move(name), context.body_media_type(), std::move(*schema),
        form ? std::optional<std::string_view>(*form) : std::nullopt, Draft::Draft4,
        context.inventories().xml_hints());
  }

  // Its "type" is its schema: without one it describes nothing to read, as a parameter of
  // OpenAPI 3 without "schema".
  if (value.find("type") == nullptr) return std::unexpected(missing("type"));
  bool form_data = location == ParameterLocation::form_data;
  // Path, query and header copy the plain keyword list, "type" included, before hydration.
  // formData copies the other list, which leaves "type" out.
  std::expected<json::Value, HydrateError> schema = build_swagger2_parameter_schema(
      value,
      form_data ? std::span<const std::string_view>(kSwagger2FormDataSchemaKeywords)
                : std::span<const std::string_view>(kSwagger2ParameterSchemaKeywords),
      context.root());
  if (!schema) return std::unexpected(hydration_failed(std::move(schema.error()), location, name));
  if (form_data) {
    // Added after hydration: a formData "type" is a name ("file" among them), never followed.
    if (const json::Value* type = value.find("type")) schema->set_member("type", *type);
  }

  // Only query and formData may repeat, so only they accept "multi". Path and header read the
  // table without it.
  bool repeats = location == ParameterLocation::query || form_data;
  std::expected<CollectionFormat, SpecError> format =
      repeats ? read_collection_format(value) : read_simple_collection_format(value);
  if (!format) return std::unexpected(std::move(format.error()));

  switch (location) {
    case ParameterLocation::path:
      return build_swagger2_path_keywords(std::move(name), *format, std::move(*schema),
                                          Draft::Draft4);
    case ParameterLocation::query:
      return build_swagger2_query_keywords(std::move(name), *format, std::move(*schema),
                                           Draft::Draft4);
    case ParameterLocation::header:
      return build_swagger2_header_keywords(std::move(name), *format, std::move(*schema),
                                            Draft::Draft4);
    // Only formData reaches here: body has already returned, and location_word gives Swagger 2.0
    // no other location.
    default:
      return build_swagger2_form_keywords(std::move(name), *format, std::move(*schema),
                                          Draft::Draft4);
  }
}

ParameterDialect dialect_of(const RefResolver& context) noexcept {
  return context.version() == SpecVersion::Swagger2 ? ParameterDialect::swagger2
                                                    : ParameterDialect::openapi3;
}

// Every version other than the two named reads as OpenAPI 3.1.
std::string_view version_name(SpecVersion version) noexcept {
  switch (version) {
    case SpecVersion::Swagger2:
      return "Swagger 2.0";
    case SpecVersion::OpenApi30:
      return "OpenAPI 3.0";
    default:
      return "OpenAPI 3.1";
  }
}

// Where a declaration says a parameter is sent, and under which name.
struct Placement {
  std::string_view name;
  ParameterLocation location;
};

// Why a declaration does not say where a parameter is sent and under which name: the error and
// the words of a reason ("has no \"name\"").
struct Unplaced {
  SpecError error;
  // Completes a sentence about the declaration, e.g. "has no \"in\"". unplaced_declaration
  // prefixes it with "it " or "that ".
  std::string problem;
};

std::expected<Placement, Unplaced> placement_of(const RefResolver& context,
                                                const json::Value& value) {
  if (!value.is_object()) {
    return std::unexpected(
        Unplaced{missing("name"), fmt::format("is {}", json_kind_phrase(value))});
  }
  // "name" is checked before "in", so a declaration missing both reports the missing "name".
  std::array<std::string_view, 2> texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view field = i == 0 ? "name" : "in";
    const json::Value* member = value.find(field);
    if (member == nullptr) {
      return std::unexpected(Unplaced{missing(field), fmt::format("has no \"{}\"", field)});
    }
    if (!member->is_string()) {
      return std::unexpected(
          Unplaced{SpecError{SpecError::InvalidType{field, JsonType::String}},
                   fmt::format("has an \"{}\" that is {}", field, json_kind_phrase(*member))});
    }
    texts[i] = member->as_string();
  }
  if (std::optional<ParameterLocation> location = location_word(texts[1], dialect_of(context))) {
    return Placement{texts[0], *location};
  }
  // For example, "in": "cookie" in a Swagger 2.0 document gives InvalidValue{"cookie", "in"} with
  // the problem: has "in": "cookie", a location Swagger 2.0 does not know.
  return std::unexpected(Unplaced{
      SpecError{SpecError::InvalidValue{std::string(texts[1]), "in"}},
      fmt::format("has \"in\": {}, a location {} does not know",
                  json::to_json(json::Value::string(texts[1])), version_name(context.version()))});
}

std::expected<Parameter, SpecError> build_placed(RefResolver& context, const json::Value& value,
                                                 Placement placement) {
  // The version chosen here matches the dialect that placement_of used, so each builder only sees
  // locations its dialect knows.
  if (context.version() == SpecVersion::Swagger2) {
    return build_swagger2(context, value, std::string(placement.name), placement.location);
  }
  return build_openapi3(context, value, std::string(placement.name), placement.location);
}

// What a declaration written in place that cannot be placed still tells of itself.
std::string unplaced_target(const RefResolver& context, const json::Value& value) {
  // A string name wins over the location, and a location word counts only when the dialect knows
  // it. Otherwise the target is just "parameter".
  const json::Value* name = value.is_object() ? value.find("name") : nullptr;
  if (name != nullptr && name->is_string()) return fmt::format("parameter {}", name->as_string());
  const json::Value* in = value.is_object() ? value.find("in") : nullptr;
  if (in != nullptr && in->is_string()) {
    if (auto location = location_word(in->as_string(), dialect_of(context))) {
      return fmt::format("{} parameter", parameter_location_name(*location));
    }
  }
  return "parameter";
}

// A declaration that is no parameter: no record stands in for it, and it counts as one
// parameter never sent. Its reference, when it has one, is named with why.
SpecError unplaced_declaration(const RefResolver& context, const json::Value& declaration,
                               Unplaced unplaced, const json::Value* reference,
                               const std::optional<std::string>& hop) {
  SpecError error = std::move(unplaced.error);
  // With a reference, the target stays the bare "parameter" and the reason describes the reference
  // and what it led to. Without one, the reason speaks of the declaration itself.
  if (reference != nullptr) {
    const std::string why =
        designates_no_piece(declaration, "a parameter", fmt::format("that {}", unplaced.problem));
    error.left_out =
        UntracedSchema{"parameter", unfollowed_reference_reason(*reference, hop, why), true};
  } else {
    error.left_out = UntracedSchema{unplaced_target(context, declaration),
                                    fmt::format("it {}", unplaced.problem), true};
  }
  return error;
}

// Why a declaration that names its place could not be built, for its warning.
std::string parameter_problem_reason(const SpecError& error) {
  // Only these three error kinds get a specific phrase. For example, InvalidValue{"matrix2",
  // "style"} reads: its "style" "matrix2" is not one it may take. Any other kind reads "it cannot
  // be used".
  if (const auto* field = error.get<SpecError::MissingField>()) {
    return fmt::format("it has no \"{}\"", field->field);
  }
  if (const auto* type = error.get<SpecError::InvalidType>()) {
    return fmt::format("its \"{}\" is not of type {}", type->field, type->expected.name());
  }
  if (const auto* value = error.get<SpecError::InvalidValue>()) {
    return fmt::format("its \"{}\" {} is not one it may take", value->field,
                       json::to_json(json::Value::string(value->value)));
  }
  return "it cannot be used";
}

// What a declaration whose schema is left out still tells: where it is sent and its name.
std::optional<Parameter> left_out_parameter(RefResolver& context, const json::Value& value) {
  const json::Value* name = value.is_object() ? value.find("name") : nullptr;
  const json::Value* in = value.is_object() ? value.find("in") : nullptr;
  // Returns none unless "name" and "in" are strings and "in" is a location of the dialect, the
  // same conditions placement_of requires.
  if (name == nullptr || !name->is_string() || in == nullptr || !in->is_string()) {
    return std::nullopt;
  }
  const ParameterDialect dialect = dialect_of(context);
  std::optional<ParameterLocation> location = location_word(in->as_string(), dialect);
  if (!location) return std::nullopt;
  Parameter parameter;
  parameter.dialect = dialect;
  parameter.location = *location;
  parameter.name = std::string(name->as_string());
  // An empty schema admits any value, and left_out marks the record as untraced.
  parameter.schema = json::Value::object({});
  parameter.left_out = true;
  if (*location == ParameterLocation::body) {
    BodyParameterFields fields;
    fields.media_type = context.body_media_type();
    parameter.fields = std::move(fields);
  } else {
    PlainParameterFields fields;
    // Nonzero only for OpenAPI 3 query and cookie, the same locations build_openapi3 gives an
    // explode default of true.
    const bool explodes =
        dialect == ParameterDialect::openapi3 &&
        (*location == ParameterLocation::query || *location == ParameterLocation::cookie);
    fields.serialization = explodes ? 1 : 0;
    parameter.fields = std::move(fields);
  }
  return parameter;
}

// The error leaves a declared piece's schema out (a reference not followed, a validator that
// cannot be built): the piece stays in the figures, untraced.
bool leaves_schema_out(const SpecError& error) noexcept {
  // True when the error already carries a left_out not marked unread, or is a schema build
  // failure. Such errors already say why the schema is out, so add_declared_parameters keeps their
  // reason.
  return (error.left_out && !error.left_out->unread) ||
         error.get<SpecError::SchemaBuildError>() != nullptr;
}

}  // namespace

Draft schema_draft(SpecVersion version) noexcept {
  // Swagger 2.0 and OpenAPI 3.0 both use Draft 4.
  return version == SpecVersion::OpenApi31 ? Draft::Draft202012 : Draft::Draft4;
}

std::expected<Parameter, SpecError> build_parameter(RefResolver& context,
                                                    const json::Value& value) {
  // Unlike add_declared_parameters, this follows no $ref, and it keeps only the SpecError of a
  // placement failure, dropping its problem text.
  std::expected<Placement, Unplaced> placement = placement_of(context, value);
  if (!placement) return std::unexpected(std::move(placement.error().error));
  return build_placed(context, value, *placement);
}

void add_declared_parameters(RefResolver& context, ParameterList& parameters,
                             std::span<const json::Value> elements,
                             std::vector<SpecError>& problems) {
  for (const json::Value& element : elements) {
    // A copy, because a $ref replaces it with the resolved target.
    json::Value declaration = element;
    const json::Value* ref = element.find("$ref");
    std::optional<std::string> hop;
    if (ref != nullptr) {
      std::expected<json::Value, SpecError> target = context.resolve_ref(*ref, false, &hop);
      // An unresolved reference is reported with a left_out naming the unfollowed reference, and
      // nothing is added to the list.
      if (!target) {
        SpecError error = std::move(target.error());
        error.left_out =
            UntracedSchema{"parameter", unfollowed_reference_reason(*ref, error), true};
        problems.push_back(std::move(error));
        continue;
      }
      declaration = std::move(*target);
    }
    std::expected<Placement, Unplaced> placement = placement_of(context, declaration);
    if (!placement) {
      problems.push_back(
          unplaced_declaration(context, declaration, std::move(placement.error()), ref, hop));
      continue;
    }
    std::expected<Parameter, SpecError> parameter = build_placed(context, declaration, *placement);
    if (parameter) {
      // upsert replaces an earlier record with the same dialect, location and label, so a repeated
      // declaration takes the last one's place.
      parameters.upsert(std::move(*parameter));
      continue;
    }
    // A parameter that cannot be built is still declared: it stays, untraced, and is named.
    std::optional<Parameter> kept = left_out_parameter(context, declaration);
    // Only errors that do not already leave the schema out get a new left_out, built from the
    // error kind. The kept record is added either way, and the error is always reported.
    if (!leaves_schema_out(parameter.error()) && kept) {
      parameter.error().left_out = UntracedSchema{parameter_target(kept->location, kept->name),
                                                  parameter_problem_reason(parameter.error())};
    }
    if (kept) parameters.upsert(std::move(*kept));
    problems.push_back(std::move(parameter.error()));
  }
}

void build_parameters(RefResolver& context, ParameterList& parameters, const json::Value& operation,
                      std::vector<SpecError>& problems) {
  const json::Value* declared = operation.find("parameters");
  // A missing or non-array "parameters" adds nothing and reports nothing.
  if (declared == nullptr || !declared->is_array()) return;
  add_declared_parameters(context, parameters, declared->items(), problems);
}

ParameterList::ParameterList(std::vector<Parameter>& parameters) : parameters_(parameters) {
  // For duplicate keys already in the vector, try_emplace keeps the first index, so a later upsert
  // replaces that record.
  index_.reserve(parameters_.size());
  for (std::size_t i = 0; i < parameters_.size(); ++i) {
    const Parameter& p = parameters_[i];
    index_.try_emplace(key(p.dialect, p.location, p.label()), i);
  }
}

// One byte of dialect and one of location precede the label. Query "id" and header "id", or the
// same name in both dialects, therefore stay separate entries.
std::string ParameterList::key(ParameterDialect dialect, ParameterLocation location,
                               std::string_view label) {
  std::string out;
  out.reserve(label.size() + 2);
  out += static_cast<char>(dialect);
  out += static_cast<char>(location);
  out += label;
  return out;
}

void ParameterList::upsert(Parameter parameter) {
  // The proposed index is the current size, which is used only when the key is new, and the record
  // is then appended at exactly that position.
  auto [entry, added] = index_.try_emplace(
      key(parameter.dialect, parameter.location, parameter.label()), parameters_.size());
  if (added) {
    parameters_.push_back(std::move(parameter));
  } else {
    parameters_[entry->second] = std::move(parameter);
  }
}

bool ParameterList::has_path_parameter(std::string_view name) const {
  // A path parameter of either dialect counts as present.
  for (ParameterDialect dialect : {ParameterDialect::openapi3, ParameterDialect::swagger2}) {
    if (index_.contains(key(dialect, ParameterLocation::path, name))) return true;
  }
  return false;
}

void add_template_path_parameters(RefResolver& context, ParameterList& parameters,
                                  std::string_view path_template) {
  // Trace: "/users/{id}/{}" yields "id", while "{}" gives an empty name and is skipped. "/a/{x"
  // has no closing brace, so "x" runs to the end and the scan stops.
  std::size_t scan = 0;
  while (scan < path_template.size()) {
    std::size_t open = path_template.find('{', scan);
    if (open == std::string_view::npos) return;
    std::size_t close = path_template.find('}', open + 1);
    // An unclosed brace names the rest of the template.
    std::string_view name = path_template.substr(
        open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    scan = close == std::string_view::npos ? path_template.size() : close + 1;
    if (name.empty()) continue;
    // A declared path parameter takes precedence over the template's default.
    if (parameters.has_path_parameter(name)) continue;
    // An undeclared template name becomes a string parameter: csv in Swagger 2.0, or simple style
    // without explode in OpenAPI 3.
    json::Value schema =
        json::Value::object({{json::Value::string("type"), json::Value::string("string")}});
    std::expected<Parameter, SpecError> parameter =
        context.version() == SpecVersion::Swagger2
            ? build_swagger2_path_keywords(std::string(name), CollectionFormat::csv,
                                           std::move(schema), Draft::Draft4)
            : build_openapi3_path_keywords(std::string(name), false, PathStyle::simple,
                                           std::move(schema), schema_draft(context.version()));
    // A build failure here adds nothing and reports nothing.
    if (parameter) parameters.upsert(std::move(*parameter));
  }
}

void record_build_errors(RefResolver& context, http::HttpMethod method,
                         std::string_view path_template, std::vector<SpecError> problems) {
  // Each problem is tagged with the path template and method and appended to the resolver's list.
  // `problems` is taken by value so its errors can be moved out.
  std::vector<BuildProblem>& list = context.problems();
  for (SpecError& error : problems) {
    list.push_back(BuildProblem{std::string(path_template), std::move(error), method});
  }
}

}  // namespace palomint::openapi
