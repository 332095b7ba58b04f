/*
 * Finds a parameter's value in a recorded request and turns it into typed candidate values.
 * parameter_candidates clears `out` and skips parameters without plain fields. It sends Swagger
 * 2.0 parameters to swagger2_candidates, which splits by collection format and also reads form
 * bodies. Other parameters go by location to the path, query, header and cookie readers, which use
 * style and explode. Each reader finds the raw text and passes it to a coercion function that
 * appends readings to `out`. A reader returns false when the name is absent, and query parameters
 * read as arrays or objects produce one value through structured_query_value or deep_object_value.
 */
#include "openapi/recording/parameter_values.h"

#include <string>
#include <utility>
#include <vector>

#include "http/media_type.h"
#include "http/multipart.h"
#include "json/percent.h"
#include "json/utf8.h"
#include "openapi/recording/bracket_fields.h"
#include "openapi/recording/member_paths.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;

// The length of the white-space character that starts `text` (ASCII or Unicode "White_Space"),
// 0 when it starts with anything else.
std::size_t space_length(std::string_view text) {
  // Matches UTF-8 bytes directly. One byte covers space and tab through carriage return, two cover
  // U+0085 and U+00A0, and three cover the listed forms. A cut-off sequence gives 0.
  if (text.empty()) return 0;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(0);
  if (first == ' ' || (first >= '\t' && first <= '\r')) return 1;
  if (first == 0xC2 && text.size() >= 2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
  // Every remaining match is three bytes long, so shorter text cannot start with one.
  if (text.size() < 3) return 0;
  if (first == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
  if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
  if (first != 0xE2) return 0;
  if (byte(1) == 0x80) {
    unsigned char last = byte(2);  // U+2000..U+200A, U+2028, U+2029, U+202F
    return (last >= 0x80 && last <= 0x8A) || last == 0xA8 || last == 0xA9 || last == 0xAF ? 3 : 0;
  }
  return byte(1) == 0x81 && byte(2) == 0x9F ? 3 : 0;  // U+205F
}

// The length of the white-space character that ends `text`.
std::size_t trailing_space_length(std::string_view text) {
  // Tries suffixes of 1, 2 and 3 bytes, and a suffix counts only if space_length takes all of it.
  // Text ending in C2 A0: "A0" gives 0, then C2 A0 gives 2, which is returned.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (space_length(text.substr(text.size() - length)) == length) return length;
  }
  return 0;
}

// Trims from the front, then from the back, one character at a time. Text that is all white space
// becomes empty.
std::string_view trim_space(std::string_view text) {
  while (std::size_t length = space_length(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_space_length(text)) text.remove_suffix(length);
  return text;
}

// The percent-decoded path value ("+" stays); none when absent or not UTF-8.
std::optional<std::string> decoded_path_value(const PathCaptures& captures,
                                              const Parameter& parameter) {
  std::optional<std::string_view> raw = captures.get(parameter.name);
  if (!raw) return std::nullopt;
  std::string text = json::percent_decode(*raw);
  // A capture that decodes to bytes that are not UTF-8, such as "%FF", is treated like an absent
  // one.
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

bool path_candidates(const PathCaptures& captures, const Parameter& parameter,
                     ParameterCoercion coercion, bool explode, CandidateValues& out) {
  std::optional<std::string> text = decoded_path_value(captures, parameter);
  if (!text) return false;
  // Plain path parameters default to the simple style.
  coerce_path_candidates(*text, coercion, explode,
                         parameter.path_style().value_or(PathStyle::simple), parameter.schema, out);
  return true;
}

// Every value of the name ("multi" lists) as one array, else the candidates of the first.
bool named_values_candidates(const QueryValues& values, const Parameter& parameter,
                             ParameterCoercion coercion, CollectionFormat format,
                             CandidateValues& out) {
  auto found = values.by_name.find(parameter.name);
  if (found == values.by_name.end() || found->second.empty()) return false;
  // A repeated name becomes one array only when the format is multi and the schema admits an
  // array. Otherwise only the first value is read, even for multi.
  if (format == CollectionFormat::multi && coercion.types.contains(JsonType::Array)) {
    std::vector<std::string> all(found->second.begin(), found->second.end());
    out.push_back(coerce_value_list(all, parameter.schema));
    return true;
  }
  coerce_form_candidates(found->second.front(), coercion, format, parameter.schema, out);
  return true;
}

// The parts named like the parameter, as text: all of them ("multi" lists) as one array, else
// the first, read as one value. A reader error ends the body like its end.
bool multipart_field_candidates(std::string_view body, std::string_view boundary,
                                const Parameter& parameter, ParameterCoercion coercion,
                                CollectionFormat format, CandidateValues& out) {
  const bool every_part =
      format == CollectionFormat::multi && coercion.types.contains(JsonType::Array);
  http::MultipartReader reader(body, boundary);
  std::vector<std::string> texts;
  std::string storage;
  while (true) {
    auto part = reader.next_part();
    // The outer optional is empty on a reader error and the inner one at the end of the body. Both
    // stop the scan, so parts after a malformed one are never seen, but values gathered before it
    // are still used.
    if (!part || !*part) break;
    const http::MultipartPart& read = **part;
    if (!read.name || *read.name != parameter.name) continue;
    // The view may point into `storage`, which the next part overwrites. emplace_back copies the
    // text into `texts` first.
    std::string_view text = json::utf8_lossy_view(read.body, storage);
    if (!every_part) {
      // Without multi-as-array, the first part with a matching name returns at once and later
      // parts are never read.
      out.push_back(coerce_scalar_for_form(text, coercion, format, parameter.schema));
      return true;
    }
    texts.emplace_back(text);
  }
  if (texts.empty()) return false;
  out.push_back(coerce_value_list(texts, parameter.schema));
  return true;
}

// A field of a form-encoded or multipart body.
bool form_field_candidates(const Interaction& interaction, const Parameter& parameter,
                           ParameterCoercion coercion, CollectionFormat format,
                           CandidateValues& out) {
  if (!interaction.body) return false;
  // The body is read only under a content type that parses. A body without one yields no value.
  const std::string* content_type = interaction.headers.get_ignore_case("content-type");
  if (content_type == nullptr) return false;
  std::optional<http::MediaType> media_type = http::MediaType::parse(*content_type);
  if (!media_type) return false;
  if (media_type->type() == "multipart") {
    std::optional<std::string_view> boundary = http::multipart_boundary(*media_type);
    // Any multipart subtype is read this way, but only if it carries a boundary.
    if (!boundary) return false;
    return multipart_field_candidates(*interaction.body, *boundary, parameter, coercion, format,
                                      out);
  }
  // The essence leaves out media-type parameters, so a "; charset=..." suffix still matches.
  if (media_type->essence() != "application/x-www-form-urlencoded") return false;
  QueryValues form;
  // The form body is parsed into a fresh QueryValues and then looked up by name the same way a
  // query is.
  parse_query_string(form, std::optional<std::string_view>(*interaction.body), false);
  return named_values_candidates(form, parameter, coercion, format, out);
}

// name.member=value entries read under the schema.
std::optional<json::Value> dotted_members(const QueryValues& query, std::string_view name,
                                          const json::Value& schema) {
  auto pairs = collect_dotted_members(query.by_name, name);
  // No dotted entry for the name gives none rather than null.
  if (!pairs) return std::nullopt;
  return coerce_by_schema(*pairs, schema);
}

}  // namespace

std::optional<json::Value> structured_query_value(const QueryValues& query, std::string_view name,
                                                  const json::Value& schema, QueryReading reading) {
  switch (reading) {
    case QueryReading::ValueArray: {
      auto found = query.by_name.find(name);
      // ValueArray takes every value of the repeated name. If the name itself is absent, it falls
      // back to name.member entries.
      if (found == query.by_name.end()) return dotted_members(query, name, schema);
      std::vector<std::string> values(found->second.begin(), found->second.end());
      return coerce_value_list(values, schema);
    }
    case QueryReading::MemberObject: {
      const json::Value* properties = schema.find("properties");
      if (properties != nullptr && properties->is_object()) {
        // Reads members from query names that match the schema's properties, as in
        // "?status=open&owner=7". The result is used only when at least one member is found, and
        // otherwise the dotted form is tried.
        json::Value object = exploded_query_object(query, *properties);
        if (!object.members().empty()) return object;
      }
      return dotted_members(query, name, schema);
    }
    // These two readings are handled elsewhere, so they give none here.
    case QueryReading::BracketObject:
    case QueryReading::FirstValue:
      break;
  }
  return std::nullopt;
}

namespace {

bool query_candidates(const QueryValues& query, const Parameter& parameter,
                      ParameterCoercion coercion, bool explode, CandidateValues& out) {
  ParsingStyle style = parameter.query_style().value_or(ParsingStyle::form);
  bool array = coercion.types.contains(JsonType::Array);
  bool object = coercion.types.contains(JsonType::Object);
  // query_reading picks the reading from the style, explode, and whether the schema admits an
  // array or an object. Every reading except FirstValue yields at most one value.
  if (QueryReading reading = query_reading(style, explode, array, object);
      reading != QueryReading::FirstValue) {
    std::optional<json::Value> value =
        reading == QueryReading::BracketObject
            ? deep_object_value(query, parameter.name, parameter.schema, coercion, parameter.schema,
                                1, RepeatedField::first)
            : structured_query_value(query, parameter.name, parameter.schema, reading);
    if (!value) return false;
    out.push_back(std::move(*value));
    return true;
  }
  auto found = query.by_name.find(parameter.name);
  if (found == query.by_name.end() || found->second.empty()) return false;
  // Only the first value of a repeated name is coerced. Explode is passed as 1 or 0 together with
  // the style.
  coerce_query_candidates(found->second.front(), coercion,
                          StyleSettings{static_cast<std::uint8_t>(explode ? 1 : 0), style},
                          parameter.schema, out);
  return true;
}

// Calls `read` with the request header named like the parameter; false without one.
template <class Read>
bool with_header(const Interaction& interaction, const Parameter& parameter, Read&& read) {
  // Header names compare without case, and one header value is read.
  const std::string* value = interaction.headers.get_ignore_case(parameter.name);
  if (value == nullptr) return false;
  read(*value);
  return true;
}

bool swagger2_candidates(const PathCaptures& captures, const Interaction& interaction,
                         const QueryValues& query, const Parameter& parameter,
                         ParameterCoercion coercion, CandidateValues& out) {
  // Swagger 2.0 ignores style and explode, and lists split by the collection format, which
  // defaults to csv.
  CollectionFormat format = parameter.collection_format().value_or(CollectionFormat::csv);
  switch (parameter.location) {
    case ParameterLocation::path: {
      std::optional<std::string> text = decoded_path_value(captures, parameter);
      if (!text) return false;
      // A Swagger 2.0 path value is split by the collection format, not by a path style.
      coerce_form_candidates(*text, coercion, format, parameter.schema, out);
      return true;
    }
    case ParameterLocation::query:
      return named_values_candidates(query, parameter, coercion, format, out);
    case ParameterLocation::header:
      return with_header(interaction, parameter, [&](std::string_view value) {
        coerce_form_candidates(value, coercion, format, parameter.schema, out);
      });
    case ParameterLocation::form_data:
      return form_field_candidates(interaction, parameter, coercion, format, out);
    // These locations are not read in this dialect, so they give false.
    case ParameterLocation::cookie:
    case ParameterLocation::body:
      break;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> cookie_value(std::string_view header, std::string_view name) {
  // Scans the ";"-separated pieces left to right and returns the first match. Pieces without "="
  // are skipped, and an empty trimmed name never matches. For "a=1; b = 2" with name "b": the
  // first piece's name "a" does not match, and the next piece gives name "b" and value "2".
  while (true) {
    std::size_t end = header.find(';');
    std::string_view piece = header.substr(0, end);
    std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      std::string_view piece_name = trim_space(piece.substr(0, equals));
      // Only the first "=" splits a piece, so "c=x=y" gives "x=y". Quotes in the value are kept.
      if (!piece_name.empty() && piece_name == name) return trim_space(piece.substr(equals + 1));
    }
    if (end == std::string_view::npos) return std::nullopt;
    // Moves past the ";" and reads the next piece.
    header.remove_prefix(end + 1);
  }
}

std::optional<std::string_view> content_parameter_text(const PathCaptures& captures,
                                                       const Interaction& interaction,
                                                       const QueryValues& query,
                                                       const Parameter& parameter,
                                                       std::string& storage) {
  switch (parameter.location) {
    case ParameterLocation::path: {
      std::optional<std::string> text = decoded_path_value(captures, parameter);
      if (!text) return std::nullopt;
      // The decoded text exists nowhere else, so it is moved into `storage`. The returned view
      // stays valid only while `storage` is unchanged.
      storage = std::move(*text);
      return storage;
    }
    case ParameterLocation::query: {
      auto found = query.by_name.find(parameter.name);
      if (found == query.by_name.end() || found->second.empty()) return std::nullopt;
      // Views from the query, header and cookie cases point into `query` or `interaction`, which
      // must outlive the result.
      return found->second.front();
    }
    case ParameterLocation::header: {
      const std::string* value = interaction.headers.get_ignore_case(parameter.name);
      if (value == nullptr) return std::nullopt;
      return *value;
    }
    case ParameterLocation::cookie: {
      const std::string* header = interaction.headers.get_ignore_case("cookie");
      if (header == nullptr) return std::nullopt;
      return cookie_value(*header, parameter.name);
    }
    case ParameterLocation::body:
    case ParameterLocation::form_data:
      break;
  }
  return std::nullopt;
}

bool parameter_candidates(const PathCaptures& captures, const Interaction& interaction,
                          const QueryValues& query, const Parameter& parameter,
                          CandidateValues& out) {
  // `out` is cleared first, so every false return leaves it empty.
  out.clear();
  const PlainParameterFields* plain = parameter.plain();
  // A parameter without plain fields yields no candidates here.
  if (plain == nullptr) return false;
  ParameterCoercion coercion = plain->coercion;
  if (parameter.dialect == ParameterDialect::swagger2) {
    return swagger2_candidates(captures, interaction, query, parameter, coercion, out);
  }
  // Explode defaults to true when the parameter does not set it.
  bool explode = parameter.explode().value_or(true);
  switch (parameter.location) {
    case ParameterLocation::path:
      return path_candidates(captures, parameter, coercion, explode, out);
    case ParameterLocation::query:
      return query_candidates(query, parameter, coercion, explode, out);
    case ParameterLocation::header:
      return with_header(interaction, parameter, [&](std::string_view value) {
        coerce_header_candidates(value, coercion, explode, parameter.schema, out);
      });
    case ParameterLocation::cookie: {
      const std::string* header = interaction.headers.get_ignore_case("cookie");
      if (header == nullptr) return false;
      // A cookie header without a pair of this name counts as an absent value.
      std::optional<std::string_view> value = cookie_value(*header, parameter.name);
      if (!value) return false;
      coerce_cookie_candidates(*value, coercion, explode, parameter.schema, out);
      return true;
    }
    // Body and formData parameters are not read in this dialect, so they give false.
    case ParameterLocation::body:
    case ParameterLocation::form_data:
      break;
  }
  return false;
}

}  // namespace palomint::openapi
