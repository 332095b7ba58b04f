/*
 * Reads a parameter's serialization settings. Its single byte means explode under openapi3 and a
 * CollectionFormat under swagger2. Each accessor returns nothing unless the parameter is plain and
 * its dialect fits; the style accessors also need the right location and a set style.
 */
#include "openapi/model/parameter.h"

namespace palomint::openapi {

std::string_view Parameter::label() const noexcept {
  // A body labels itself by media type, since an openapi3 body has an empty name.
  if (const BodyParameterFields* b = body()) return b->media_type;
  return name;
}

std::optional<bool> Parameter::explode() const noexcept {
  const PlainParameterFields* p = plain();
  if (p == nullptr || dialect != ParameterDialect::openapi3) return std::nullopt;
  // Any nonzero byte reads as explode true.
  return p->serialization != 0;
}

std::optional<CollectionFormat> Parameter::collection_format() const noexcept {
  const PlainParameterFields* p = plain();
  if (p == nullptr || dialect != ParameterDialect::swagger2) return std::nullopt;
  return static_cast<CollectionFormat>(p->serialization);
}

std::optional<PathStyle> Parameter::path_style() const noexcept {
  const PlainParameterFields* p = plain();
  if (p == nullptr || !p->style || dialect != ParameterDialect::openapi3 ||
      location != ParameterLocation::path) {
    return std::nullopt;
  }
  return static_cast<PathStyle>(*p->style);
}

std::optional<ParsingStyle> Parameter::query_style() const noexcept {
  const PlainParameterFields* p = plain();
  if (p == nullptr || !p->style || dialect != ParameterDialect::openapi3 ||
      location != ParameterLocation::query) {
    return std::nullopt;
  }
  return static_cast<ParsingStyle>(*p->style);
}

}  // namespace palomint::openapi
