#include "openapi/schema/parameter_validator.h"

#include "openapi/schema/rewrites.h"

namespace palomint::openapi {

ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft,
                                             SchemaSide side, RewriteMemo* memo) {
  strip_xml_keywords(schema, memo);
  if (side == SchemaSide::Request) remove_read_only_properties(schema, memo);
  return ParameterValidator{};
}

}  // namespace palomint::openapi
