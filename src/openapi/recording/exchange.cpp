/*
 * Reads the values a recorded request gives one declared parameter, traces them through the
 * parameter's schema keywords, and matches the recorded response on the declared responses.
 * read_parameter picks a dialect entry point, and both entry points go to count_parameter. That
 * function reads a content-typed plain parameter by its media type, another plain parameter as
 * candidate values, and a body by its content type. It traces each value, completes the keywords
 * untraced when none traced, counts a hit, and returns only the first cut's text.
 */
#include "openapi/recording/exchange.h"

#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "http/media_type.h"
#include "openapi/model/vocabulary.h"
#include "openapi/recording/bodies.h"
#include "openapi/recording/coercion.h"
#include "openapi/recording/keyword_tracer.h"
#include "openapi/recording/parameter_values.h"
#include "openapi/recording/response_matching.h"

namespace palomint::openapi {
namespace {

std::optional<http::MediaType> request_media_type(const Interaction& interaction) {
  // Without a content-type header there is no media type to read.
  const std::string* content_type = interaction.headers.get_ignore_case("content-type");
  if (content_type == nullptr) return std::nullopt;
  return http::MediaType::parse(*content_type);
}

// An OpenAPI 3 body counts under the media type it was declared for, when the request's type
// selects it among its content's keys. A Swagger 2.0 body, one
// per operation, counts whenever the request has one with a content type, which alone decides
// how it is read.
bool body_present(const Interaction& interaction, const Parameter& parameter) {
  const BodyParameterFields* fields = parameter.body();
  // With no recorded body, or a parameter that is not a body, nothing is present.
  if (!interaction.body || fields == nullptr) return false;
  if (parameter.dialect == ParameterDialect::swagger2) {
    return interaction.headers.get_ignore_case("content-type") != nullptr;
  }
  std::optional<http::MediaType> request = request_media_type(interaction);
  if (!request) return false;
  // The request's type must pick this parameter's own key among all the content keys, so a body
  // that better matches a sibling type counts there instead.
  if (fields->content_keys) return fields->content_keys->select(*request) == fields->key_index;
  std::optional<http::MediaType> declared = http::MediaType::parse(fields->media_type);
  // Otherwise the one declared type must parse and be chosen from a single-entry list, at index 0.
  return declared && http::select_content_key(
                         std::span(&*declared, 1), *request,
                         [](const http::MediaType& key) -> const auto& { return key; }) == 0;
}

// A range's XML hints, ready for the request's body.
void ready_body_hints(const Interaction& interaction, BodyParameterFields& fields) {
  // With no XML source, the hints are left as they are.
  if (fields.xml_source.is_null()) return;
  // Hints are readied only when the request names a media type.
  if (std::optional<http::MediaType> request = request_media_type(interaction)) {
    ready_xml_hints(*request, fields.xml_source, fields.xml_hints);
  }
}

// A Swagger 2.0 file field read as one value (not gathered as a "multi" list).
bool credits_file_type(const Parameter& parameter) {
  if (parameter.dialect != ParameterDialect::swagger2 ||
      parameter.location != ParameterLocation::form_data) {
    return false;
  }
  const json::Value* type = parameter.schema.find("type");
  // The schema's type must be exactly the string file.
  if (type == nullptr || !type->is_string() || type->as_string() != "file") return false;
  const PlainParameterFields* plain = parameter.plain();
  // Only a multi collection whose types admit array is left out, since there the values are
  // gathered as a list; a parameter without plain fields still credits.
  return plain == nullptr || parameter.collection_format() != CollectionFormat::multi ||
         !plain->coercion.types.contains(jsonschema::JsonType::Array);
}

// What names the parameter's value in the text of a cut.
std::string value_name(const Parameter& parameter) {
  if (parameter.is_body()) return "Request body";
  return fmt::format("Parameter {} in {}", parameter.name,
                     parameter_location_name(parameter.location));
}

std::optional<std::string> count_parameter(const PathCaptures& captures,
                                           const Interaction& interaction, const QueryValues& query,
                                           Parameter& parameter, double timestamp,
                                           RecordJournal& journal) {
  // Holds the text of the first cut only; later cuts leave it unchanged.
  std::optional<std::string> untraced;
  bool traced_any = false;
  auto trace = [&](const json::Value& value) {
    const std::expected<void, jsonschema::BoundCut> traced =
        trace_tracked_value(parameter.validator.get(), parameter.keywords, value, timestamp,
                            parameter.completed_at, journal);
    // One traced value is enough for traced_any, even if other values were cut.
    if (traced) {
      traced_any = true;
    } else if (!untraced) {
      untraced = untraced_text(value_name(parameter), traced.error());
    }
  };

  if (const PlainParameterFields* plain = parameter.plain();
      plain != nullptr && plain->content != ContentReading::none) {
    // Read as its media type says; a value that does not parse counts as sent, untraced.
    std::string storage;
    std::optional<std::string_view> text =
        content_parameter_text(captures, interaction, query, parameter, storage);
    // No text means the parameter was not sent, so it neither completes nor counts a hit.
    if (!text) return {};
    // Only JSON content is traced; other content readings still count as sent and fall to the
    // untraced completion below.
    if (plain->content == ContentReading::json) {
      // A parse failure other than TooDeep names nothing, yet the value stays untraced.
      if (std::expected<json::Value, BodyUnread> value = read_json_text(*text)) {
        trace(*value);
      } else if (value.error() == BodyUnread::TooDeep) {
        untraced = untraced_text(value_name(parameter), too_deep_text());
      }
    }
  } else if (!parameter.is_body()) {
    CandidateValues candidates;
    // No candidate values means no value was sent: return before completing or counting.
    if (!parameter_candidates(captures, interaction, query, parameter, candidates)) return {};
    // Each candidate reading is traced on its own; the message is the first cut, even when another
    // candidate traced.
    for (const json::Value& candidate : candidates) trace(candidate);
    // A Swagger 2.0 file field credits its file type apart from the traced values.
    if (credits_file_type(parameter)) {
      credit_file_type(parameter.keywords, timestamp, parameter.completed_at, journal);
    }
  } else if (!body_present(interaction, parameter)) {
    // A body not present under the request's content type counts nothing.
    return {};
  } else {
    // Hints are readied for this request's media type before the body is read.
    ready_body_hints(interaction, *parameter.body());
    if (std::expected<json::Value, BodyUnread> body = read_request_body(interaction, parameter)) {
      trace(*body);
    } else if (body.error() == BodyUnread::TooDeep) {
      // Past our readers' depth: not the body's fault, so named as a cut walk is.
      untraced = untraced_text(value_name(parameter), too_deep_text());
    }
  }
  // Sent and not traced, it reads as every figure reads a sent piece: complete once no keyword
  // is left to cover. One whose schema is left out is never complete.
  if (!traced_any && !parameter.left_out) {
    complete_untraced(parameter.keywords, timestamp, parameter.completed_at, journal);
  }
  // Every value that got this far counts a hit, traced or not.
  journal.count(parameter.hits);
  return untraced;
}

}  // namespace

bool reads_query(const Operation& operation) noexcept {
  return std::any_of(operation.parameters.begin(), operation.parameters.end(),
                     [](const Parameter& p) { return p.location == ParameterLocation::query; });
}

bool needs_bracket_collection(const Operation& operation) noexcept {
  return std::any_of(operation.parameters.begin(), operation.parameters.end(),
                     [](const Parameter& p) {
                       // Swagger 2.0 parameters never ask for bracketed members.
                       return p.dialect == ParameterDialect::openapi3 &&
                              p.query_style() == ParsingStyle::deepObject;
                     });
}

std::optional<std::string_view> PathCaptures::get(std::string_view name) const noexcept {
  // Without captures, no parameter has a value.
  if (captures == nullptr) return std::nullopt;
  if (renames != nullptr) {
    if (auto renamed = renames->find(name); renamed != renames->end()) {
      // A renamed parameter is looked up only under the router's name; the declared name is not
      // tried after it.
      return captures->get(renamed->second);
    }
  }
  return captures->get(name);
}

std::optional<std::string> parse_parameter(const PathCaptures& captures,
                                           const Interaction& interaction, const QueryValues& query,
                                           Parameter& parameter, double timestamp,
                                           RecordJournal& journal) {
  return count_parameter(captures, interaction, query, parameter, timestamp, journal);
}

std::optional<std::string> parse_swagger2_parameter(const PathCaptures& captures,
                                                    const Interaction& interaction,
                                                    const QueryValues& query, Parameter& parameter,
                                                    double timestamp, RecordJournal& journal) {
  return count_parameter(captures, interaction, query, parameter, timestamp, journal);
}

std::optional<std::string> read_parameter(const PathCaptures& captures,
                                          const Interaction& interaction, const QueryValues& query,
                                          Parameter& parameter, double timestamp,
                                          RecordJournal& journal) {
  if (parameter.dialect == ParameterDialect::swagger2) {
    return parse_swagger2_parameter(captures, interaction, query, parameter, timestamp, journal);
  }
  return parse_parameter(captures, interaction, query, parameter, timestamp, journal);
}

std::optional<std::string> record_response(ResponseSet& responses, const Interaction& interaction,
                                           RecordJournal& journal) {
  // An exchange without a response matches nothing and reports nothing.
  if (!interaction.response) return std::nullopt;
  const RecordedResponse& response = *interaction.response;
  ResponseObservation observation;
  // The body and content type are copied only when recorded; otherwise the observation keeps its
  // defaults.
  if (response.body) observation.body = *response.body;
  if (const std::string* content_type = response.headers.get_ignore_case("content-type")) {
    observation.content_type = *content_type;
  }
  observation.timestamp = interaction.timestamp;
  observation.elapsed = response.elapsed;
  observation.status = response.status;
  return match_response(responses, observation, journal);
}

}  // namespace palomint::openapi
