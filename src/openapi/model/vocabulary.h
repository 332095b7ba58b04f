// The small code tables that the model, its build, recording and the reports all speak:
// the document family, the query serialization styles and the parameter locations.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace palomint::openapi {

enum class SpecVersion : std::uint8_t { Swagger2 = 0, OpenApi30 = 1, OpenApi31 = 2 };

// The `style` of an OpenAPI 3 query parameter.
enum class ParsingStyle : std::uint8_t {
  form = 0,
  spaceDelimited = 1,
  pipeDelimited = 2,
  deepObject = 3,
};

// The style named by its exact, case-sensitive text.
std::optional<ParsingStyle> parse_query_style(std::string_view text) noexcept;
// The character that joins list items in the style; none for deepObject.
std::optional<char> style_delimiter(ParsingStyle style) noexcept;

enum class ParameterLocation : std::uint8_t {
  path = 0,
  query = 1,
  header = 2,
  cookie = 3,
  body = 4,
  form_data = 5,
};

// The serialized name: "path", "query", "header", "cookie", "body", "form_data".
std::string_view parameter_location_name(ParameterLocation location);

}  // namespace palomint::openapi
