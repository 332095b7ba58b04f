/*
 * Turns the query styles and parameter locations into and out of their texts, each by one chain of
 * comparisons or one switch over every enumerator.
 */
#include "openapi/model/vocabulary.h"

namespace palomint::openapi {

std::optional<ParsingStyle> parse_query_style(std::string_view text) noexcept {
  if (text == "form") return ParsingStyle::form;
  if (text == "spaceDelimited") return ParsingStyle::spaceDelimited;
  if (text == "pipeDelimited") return ParsingStyle::pipeDelimited;
  if (text == "deepObject") return ParsingStyle::deepObject;
  return std::nullopt;
}

std::optional<char> style_delimiter(ParsingStyle style) noexcept {
  switch (style) {
    case ParsingStyle::form:
      return ',';
    case ParsingStyle::spaceDelimited:
      return ' ';
    case ParsingStyle::pipeDelimited:
      return '|';
    case ParsingStyle::deepObject:
      return std::nullopt;
  }
  // Reached only by a value outside the four enumerators, such as one cast from the byte 4; it
  // then joins nothing.
  return std::nullopt;
}

std::string_view parameter_location_name(ParameterLocation location) {
  switch (location) {
    case ParameterLocation::path:
      return "path";
    case ParameterLocation::query:
      return "query";
    case ParameterLocation::header:
      return "header";
    case ParameterLocation::cookie:
      return "cookie";
    case ParameterLocation::body:
      return "body";
    case ParameterLocation::form_data:
      return "form_data";
  }
  // Only a value outside the six enumerators lands here, and it gets an empty name.
  return "";
}

}  // namespace palomint::openapi
