#include "openapi/schema/parameter_validator.h"

#include "openapi/schema/rewrites.h"

namespace palomint::openapi {

ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft,
                                             SchemaSide side) {
  strip_xml_keywords(schema);
  if (side == SchemaSide::Request) remove_read_only_properties(schema);
  return ParameterValidator{};
}

XmlHints collect_xml_hints(const json::Value&) {
  return XmlHints{};
}

}  // namespace palomint::openapi
