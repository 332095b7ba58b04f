/*
 * Builds one Operation from an operation object. build_operation_of parses the method key and
 * takes a slot in the path entry, then reads the identity fields. It then builds the parameters:
 * path-level ones first, then the operation's own, then the template's path variables. After that
 * come the OpenAPI 3 request body and the responses, with every SpecError collected in one list.
 * For Swagger 2.0, the resolver's form and body media types are set from "consumes" only around
 * the parameter build, and reset so no later operation sees them. At the end the errors become
 * deduplicated untraced entries, entries for parameters that ended up traced are dropped,
 * identifier clashes are added, and all errors go to the resolver's build problems.
 */
#include "openapi/build/operation_builders.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "json/never_destroyed.h"
#include "openapi/build/parameter_readers.h"
#include "openapi/build/parameters.h"
#include "openapi/model/responses.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/parameter_validator.h"
#include "openapi/schema/preregistration.h"

namespace palomint::openapi {

namespace {

using jsonschema::JsonType;

// Each field is taken only when it has the expected JSON type; a tag that is no string is skipped
// and the others kept, so ["a", 3, "b"] gives the tags a and b.
void read_identity(const json::Value& operation, Operation& out) {
  if (const json::Value* id = operation.find("operationId"); id != nullptr && id->is_string()) {
    out.operation_id = std::string(id->as_string());
  }
  if (const json::Value* deprecated = operation.find("deprecated");
      deprecated != nullptr && deprecated->is_bool()) {
    out.deprecated = deprecated->as_bool();
  }
  if (const json::Value* tags = operation.find("tags"); tags != nullptr && tags->is_array()) {
    for (const json::Value& tag : tags->items()) {
      if (tag.is_string()) out.tags.emplace_back(tag.as_string());
    }
  }
}

// The validator's message and the place in the schema it names: the member the meta-schema
// check refused, or the keyword the compiler could not build.
std::string schema_build_reason(const jsonschema::ValidationError& error) {
  std::string reason = error.message();
  std::string_view at = error.instance_location.as_str();
  // The instance location is preferred and the schema location is the fallback; with both empty
  // the message stands alone, otherwise it ends in " at " and the location.
  if (at.empty()) at = error.schema_location.as_str();
  if (!at.empty()) fmt::format_to(std::back_inserter(reason), " at {}", at);
  return reason;
}

// These are the media types consumes_context accepts for a Swagger form media type: URL-encoded
// forms, any multipart subtype, and whatever the plain-text check accepts.
bool is_form_like(std::string_view media_type) {
  return media_type == "application/x-www-form-urlencoded" ||
         media_type.starts_with("multipart/") || http::is_plain_text_media_type(media_type);
}

// The keyword inventory of one request-body media type; the pre-registrations depend on how
// bodies of that type arrive.
std::expected<KeywordMap, SpecError> body_keywords(
    std::string_view media_type, const json::Value& schema, referencing::Draft draft,
    const ParameterValidator& validator, ComponentInventories* shared, bool names_properties) {
  // Its reference targets keep the document's dialect.
  const auto targets = static_cast<std::uint8_t>(draft);
  // `targets` keeps the document's draft for reference targets, while the schema itself is read
  // under the draft tracked_schema_draft returns for it.
  draft = tracked_schema_draft(draft, schema);
  KeywordMap map;
  // An empty media type, which build_body_parameter passes for ranges, fails every test and falls
  // to the last branch, so a range gets only the binary-schema pre-registrations.
  if (http::is_plain_text_media_type(media_type)) {
    register_positive_entries(schema, schema, map, "");
  } else if (media_type == "application/x-www-form-urlencoded") {
    register_form_body_entries(schema, map);
  } else if (media_type.starts_with("multipart/")) {
    register_binary_schema_entries(schema, map);
    register_form_body_entries(schema, map);
  } else {
    register_binary_schema_entries(schema, map);
  }
  // The property-name collection runs only when the caller found a "propertyNames" that could
  // apply, and it writes into the same map before the full build.
  if (names_properties) {
    collect_schema_keywords(schema, static_cast<std::uint8_t>(draft), map, targets);
  }
  VisitedTargets visited;
  // A failing keyword map build returns a message; it becomes an InvalidValue at "schema", and the
  // caller then drops the whole body.
  if (std::optional<std::string> error =
          build_keyword_map(schema, schema, static_cast<std::uint8_t>(draft), visited,
                            std::string(), map, shared, targets)) {
    return std::unexpected(SpecError{SpecError::InvalidValue{std::move(*error), "schema"}});
  }
  // Promotion runs before the unsupported patterns are added, so those written last replace any
  // entry at their locations.
  promote_positive_entries(map);
  add_unsupported_patterns(map, validator.removed_patterns);
  return map;
}

// A piece that holds an identifier with other contents than an earlier piece of the
// description is traced against its own; the clash is named with it, counted in no figure.
void name_clashing_ids(Operation& operation) {
  // The target text is built lazily through `target`, so it is computed only for a validator that
  // has clashing ids. Several ids are joined with commas, giving for example "a, b".
  auto name = [&](const CompiledSchema* compiled, const auto& target) {
    if (compiled == nullptr || compiled->clashing_ids.empty()) return;
    std::string ids;
    for (const std::string& id : compiled->clashing_ids) {
      if (!ids.empty()) ids += ", ";
      ids += id;
    }
    // The clash entry has its flag set to false and counts in no figure, so unread_pieces, which
    // is computed later, is not changed by it.
    UntracedSchema clash{
        target(),
        fmt::format("another schema of the description gives {} other contents; traced against "
                    "its own",
                    ids),
        false, UntracedSchema::Figure::none};
    // Two pieces that carry the same clash under the same target add one entry only.
    if (std::ranges::find(operation.untraced_schemas, clash) == operation.untraced_schemas.end()) {
      operation.untraced_schemas.push_back(std::move(clash));
    }
  };
  // Left-out parameters are skipped. An OpenAPI 3 body is named by its media type, and every other
  // parameter by its location and name.
  for (const Parameter& parameter : operation.parameters) {
    if (parameter.left_out) continue;
    name(parameter.validator.get(), [&] {
      const BodyParameterFields* body = parameter.body();
      return body != nullptr && parameter.dialect == ParameterDialect::openapi3
                 ? fmt::format("request body {}", body->media_type)
                 : parameter_target(parameter.location, parameter.name);
    });
  }
  auto name_contents = [&](const DeclaredResponse& response, std::string_view key) {
    for (const BodyContent& content : response.contents) {
      if (content.left_out) continue;
      name(content.validator.get(),
           [&] { return fmt::format("response {} {}", key, content.label()); });
    }
  };
  // Declared responses are named by their status pattern and the default response by "default",
  // each content by its label.
  for (const DeclaredResponse& response : operation.responses.declared) {
    name_contents(response, response.pattern.as_str());
  }
  if (operation.responses.has_default) {
    name_contents(operation.responses.default_response, "default");
  }
}

// A declared media type whose schema is left out: it stays among the parameters, untraced.
Parameter left_out_body(std::string_view media_type) {
  // The empty object schema and the left_out flag keep the media type in the parameter list, with
  // a place in the shared content keys, while nothing of it is traced.
  BodyParameterFields fields;
  fields.media_type = std::string(media_type);
  Parameter parameter;
  parameter.dialect = ParameterDialect::openapi3;
  parameter.location = ParameterLocation::body;
  parameter.schema = json::Value::object({});
  parameter.fields = std::move(fields);
  parameter.left_out = true;
  return parameter;
}

std::optional<Parameter> build_body_parameter(std::string_view media_type, const json::Value& media,
                                              RefResolver& resolver, referencing::Draft draft,
                                              std::vector<SpecError>& errors) {
  // The caller has checked that a "schema" member exists. A reference that hydration cannot follow
  // leaves this media type out: it is recorded as HydrationFailed with its reason but still
  // returned, as a left-out body.
  std::expected<json::Value, HydrateError> hydrated =
      hydrate_refs(*media.find("schema"), resolver.root(), &resolver.inventories().hydration());
  if (!hydrated) {
    UntracedSchema left_out{fmt::format("request body {}", media_type),
                            unfollowed_reference_reason(hydrated.error())};
    errors.push_back(
        SpecError{SpecError::HydrationFailed{std::move(hydrated.error())}, std::move(left_out)});
    return left_out_body(media_type);
  }
  json::Value schema = std::move(*hydrated);
  const json::Value* encoding = media.find("encoding");
  // An "encoding" that is no object is treated as absent.
  if (encoding != nullptr && !encoding->is_object()) encoding = nullptr;

  // Collected first: the validator build removes the "xml" members they come from. Only a
  // body declared as XML, or under a range that holds XML, is read as XML; a range keeps the
  // schema for its first XML body, which few ranges ever see.
  XmlHints xml_hints;
  json::Value xml_source;
  // A media type that fails to parse gets neither hints nor an XML source, and further down it is
  // marked untraceable.
  std::optional<http::MediaType> declared = http::MediaType::parse(media_type);
  if (declared && http::is_xml_media_type(declared->type(), declared->subtype_with_suffix())) {
    xml_hints = collect_xml_hints(schema, resolver.inventories().xml_hints());
  } else if (declared && may_read_as_xml(*declared)) {
    xml_source = schema;
  }
  // Property names are looked for only where there can be some: in the schema's own value or
  // in the document values copied into it.
  const bool names_properties = holds_member_named(*media.find("schema"), "propertyNames") ||
                                resolver.inventories().document_names_properties(resolver.root());
  // `prepared_from` holds the schema as it was before the validator build, for the same_node test
  // below.
  const json::Value prepared_from = schema;
  ParameterValidator validator = build_parameter_validator(schema, draft, SchemaSide::Request,
                                                           &resolver.inventories().rewrites());
  // A schema that does not compile also keeps its media type as a left-out body;
  // build_operation_of later turns the SchemaBuildError into an untraced entry carrying the
  // validator's reason.
  if (validator.error) {
    errors.push_back(SpecError{
        SpecError::SchemaBuildError{validator.error, fmt::format("request body {}", media_type)}});
    return left_out_body(media_type);
  }
  // Only a schema whose copies are still the document's values may share inventories.
  ComponentInventories* shared =
      schema.same_node(prepared_from) ? &resolver.inventories() : nullptr;
  // A range's bodies arrive in any type it holds, so none of their readings is assumed.
  const bool range = declared && http::media_type_specificity(*declared) < 2;
  std::expected<KeywordMap, SpecError> keywords = body_keywords(
      range ? std::string_view() : media_type, schema, draft, validator, shared, names_properties);
  // A keyword map failure, unlike the two failures above, drops the media type altogether: no
  // left-out body is returned, so no content key is added for it.
  if (!keywords) {
    errors.push_back(std::move(keywords.error()));
    return std::nullopt;
  }
  // No body under it is ever read, as for a response of such a key.
  if (!declared || !holds_readable_type(*declared, BodySide::request)) {
    mark_untraceable(*keywords, shared);
  }

  BodyParameterFields fields;
  fields.media_type = std::string(media_type);
  // Coercions come from the hydrated schema and the encoding object. Every encoding member name is
  // also kept, whether or not the schema declares that property.
  fields.property_coercions = build_property_coercions(schema, encoding);
  if (encoding != nullptr) {
    for (const json::Member& member : encoding->members()) {
      fields.encoded_properties.emplace(member.name());
    }
  }
  fields.xml_hints = std::move(xml_hints);
  fields.xml_source = std::move(xml_source);

  // The parameter has an empty name: an OpenAPI 3 body is identified by its media type and key
  // index.
  return traced_parameter(ParameterDialect::openapi3, ParameterLocation::body, std::string(),
                          std::move(*keywords), std::move(schema), std::move(validator.validator),
                          std::move(fields));
}

void build_request_body(const json::Value& operation, RefResolver& resolver,
                        referencing::Draft draft, ParameterList& parameters,
                        std::vector<SpecError>& errors) {
  // A missing or non-object "requestBody" adds no body and records no problem.
  const json::Value* request_body = operation.find("requestBody");
  if (request_body == nullptr || !request_body->is_object()) return;
  json::Value body = *request_body;
  if (const json::Value* reference = body.find("$ref")) {
    std::optional<std::string> hop;
    // `hop` is filled by resolve_ref and used only in the reason text when the target declares no
    // usable "content".
    std::expected<json::Value, SpecError> target = resolver.resolve_ref(*reference, false, &hop);
    if (!target) {
      SpecError error = std::move(target.error());
      error.left_out =
          UntracedSchema{"request body", unfollowed_reference_reason(*reference, error), true};
      errors.push_back(std::move(error));
      return;
    }
    // What declares no media type is no request body: it counts as one never sent.
    const json::Value* content = target->find("content");
    if (content == nullptr || !content->is_object()) {
      SpecError error{SpecError::InvalidType{"$ref", JsonType::Object}};
      const std::string why = designates_no_piece(
          *target, "a request body",
          content == nullptr ? "with no \"content\"" : "whose \"content\" is no object");
      error.left_out =
          UntracedSchema{"request body", unfollowed_reference_reason(*reference, hop, why), true};
      errors.push_back(std::move(error));
      return;
    }
    // From here on, the resolved target stands in for the inline request body.
    body = std::move(*target);
  }
  const json::Value* content = body.find("content");
  // An inline body without an object "content" declares nothing and is ignored without a problem,
  // unlike a referenced one.
  if (content == nullptr || !content->is_object()) return;
  std::vector<Parameter> bodies;
  std::vector<http::MediaType> keys;
  bodies.reserve(content->size());
  keys.reserve(content->size());
  for (const json::Member& member : content->members()) {
    const json::Value& media = member.value;
    // A media entry with no "schema" is skipped silently; build_body_parameter relies on this
    // check when it dereferences "schema".
    if (!media.is_object() || media.find("schema") == nullptr) continue;
    std::optional<http::MediaType> key = http::MediaType::parse(member.name());
    if (!key || !http::holds_media_types(*key)) {
      // No request can carry it: it counts as one body never sent.
      SpecError error{SpecError::InvalidValue{std::string(member.name()), "content"}};
      error.left_out = UntracedSchema{fmt::format("request body {}", member.name()),
                                      media_key_reason(member.name()), true};
      errors.push_back(std::move(error));
      continue;
    }
    // `bodies` and `keys` grow together only when a parameter is returned, so index i of one
    // matches index i of the other. Left-out bodies get a slot; dropped ones do not.
    if (auto parameter = build_body_parameter(member.name(), media, resolver, draft, errors)) {
      bodies.push_back(std::move(*parameter));
      keys.push_back(std::move(*key));
    }
  }
  if (bodies.empty()) return;
  // Parsed once for all the bodies, each of which takes the requests that select its key.
  auto shared_keys = std::make_shared<const ContentKeys>(std::move(keys));
  for (std::size_t at = 0; at < bodies.size(); ++at) {
    BodyParameterFields& fields = *bodies[at].body();
    fields.content_keys = shared_keys;
    fields.key_index = static_cast<std::uint32_t>(at);
  }
  // Bodies enter the parameter list only after their content keys are attached.
  for (Parameter& parameter : bodies) parameters.upsert(std::move(parameter));
}

void build_operation_of(PathEntry& entry, std::string_view method_key,
                        std::string_view path_template, const json::Value& operation_value,
                        RefResolver& resolver, std::span<const json::Value> path_parameters,
                        SpecVersion version) {
  // parse_http_method returns 0 for a key that is no HTTP method, and such a key builds nothing
  // and records nothing.
  const auto code = http::parse_http_method(method_key);
  if (code == 0) return;
  const auto method = static_cast<http::HttpMethod>(code);
  Operation* operation = entry.push_operation(method);
  if (operation == nullptr) {
    // Only method keys repeated in other letter cases get here; the first nine are kept.
    record_build_errors(
        resolver, method, path_template,
        {SpecError{SpecError::InvalidValue{std::string(method_key), kTooManyOperationsField}}});
    return;
  }
  static const NeverDestroyed<json::Value> kEmptyObject(json::Value::object({}));
  // The shared empty object lets every later find on a non-object operation value return nothing.
  const json::Value& value = operation_value.is_object() ? operation_value : *kEmptyObject;
  const bool swagger = version == SpecVersion::Swagger2;
  const referencing::Draft draft = schema_draft(resolver.version());
  std::vector<SpecError> errors;

  read_identity(value, *operation);

  // The operation's own "consumes" array wins; otherwise the root one is used. With neither,
  // consumes_context gives no form type and "application/json".
  if (swagger) {
    const json::Value* consumes = value.find("consumes");
    if (consumes == nullptr || !consumes->is_array()) consumes = resolver.root().find("consumes");
    ConsumesContext context = consumes_context(consumes);
    resolver.form_media_type() = std::move(context.form_media_type);
    resolver.body_media_type() = std::move(context.body_media_type);
  }
  // Path-item parameters go in before the operation's own, and the template's path variables are
  // added after both, so the readers see each source in that order.
  ParameterList parameters(operation->parameters);
  add_declared_parameters(resolver, parameters, path_parameters, errors);
  build_parameters(resolver, parameters, value, errors);
  if (swagger) {
    // No later operation may see this one's "consumes".
    ConsumesContext reset;
    resolver.form_media_type() = std::move(reset.form_media_type);
    resolver.body_media_type() = std::move(reset.body_media_type);
  }
  add_template_path_parameters(resolver, parameters, path_template);
  // Swagger 2.0 bodies arrive through the parameters instead.
  if (!swagger) build_request_body(value, resolver, draft, parameters, errors);

  if (const json::Value* responses = value.find("responses")) {
    build_operation_responses(*responses, resolver, draft, errors, operation->responses);
  }
  // A piece met twice (a parameter declared on the path item and on the operation) is
  // named once.
  for (const SpecError& error : errors) {
    // A SchemaBuildError replaces any left-out entry with the validator's reason and the flag
    // false. It keeps the figure of an existing entry, else it uses parameters.
    std::optional<UntracedSchema> untraced = error.left_out;
    if (const auto* build = error.get<SpecError::SchemaBuildError>()) {
      untraced = UntracedSchema{
          build->target, schema_build_reason(*build->error), false,
          error.left_out ? error.left_out->figure : UntracedSchema::Figure::parameters};
    }
    if (untraced && std::ranges::find(operation->untraced_schemas, *untraced) ==
                        operation->untraced_schemas.end()) {
      operation->untraced_schemas.push_back(std::move(*untraced));
    }
  }
  // A path-level parameter left out that the operation declares again is traced after all.
  if (!operation->untraced_schemas.empty()) {
    std::erase_if(operation->untraced_schemas, [&](const UntracedSchema& untraced) {
      return std::ranges::any_of(operation->parameters, [&](const Parameter& parameter) {
        return !parameter.left_out && !parameter.name.empty() &&
               untraced.target == parameter_target(parameter.location, parameter.name);
      });
    });
  }
  name_clashing_ids(*operation);
  // Only entries flagged unread are counted, after deduplication and erasure, so a piece named
  // twice counts once.
  operation->unread_pieces = static_cast<std::uint32_t>(
      std::ranges::count(operation->untraced_schemas, true, &UntracedSchema::unread));
  // All errors are reported, including those whose untraced entry was just erased.
  record_build_errors(resolver, method, path_template, std::move(errors));
}

}  // namespace

// Examples: ["multipart/form-data", "application/json"] gives no form type, since JSON is not
// form-like, and the body type "multipart/form-data". [5, "text/plain"] gives no form type and the
// body type "text/plain". An empty array keeps both defaults.
ConsumesContext consumes_context(const json::Value* consumes) {
  ConsumesContext context;
  if (consumes == nullptr || !consumes->is_array()) return context;
  std::span<const json::Value> items = consumes->items();
  bool all_form_like = !items.empty();
  for (const json::Value& item : items) {
    if (!item.is_string() || !is_form_like(item.as_string())) {
      all_form_like = false;
      break;
    }
  }
  // all_form_like is true only for a non-empty array of strings, so front() is a string here.
  if (all_form_like) context.form_media_type = std::string(items.front().as_string());
  for (const json::Value& item : items) {
    if (item.is_string()) {
      context.body_media_type = std::string(item.as_string());
      break;
    }
  }
  return context;
}

void build_operation_openapi3(PathEntry& entry, std::string_view method_key,
                              std::string_view path_template, const json::Value& operation,
                              RefResolver& resolver, std::span<const json::Value> path_parameters) {
  build_operation_of(entry, method_key, path_template, operation, resolver, path_parameters,
                     SpecVersion::OpenApi30);
}

void build_operation_swagger2(PathEntry& entry, std::string_view method_key,
                              std::string_view path_template, const json::Value& operation,
                              RefResolver& resolver, std::span<const json::Value> path_parameters) {
  build_operation_of(entry, method_key, path_template, operation, resolver, path_parameters,
                     SpecVersion::Swagger2);
}

void build_operation(PathEntry& entry, std::string_view method_key, std::string_view path_template,
                     const json::Value& operation, RefResolver& resolver,
                     std::span<const json::Value> path_parameters) {
  // Any version other than Swagger 2.0 takes the OpenAPI 3 path, reading "requestBody" and no
  // "consumes".
  build_operation_of(entry, method_key, path_template, operation, resolver, path_parameters,
                     resolver.version());
}

}  // namespace palomint::openapi
