// The validator of one tracked schema (a parameter's, a request body's or a response body's)
// and the hints for reading its XML bodies.
//
// The schema preparation below is the one every later step sees. Compiling and tracing wait
// for the validator: until it is wired in, a ParameterValidator holds no compiled validator,
// never fails and traces nothing.
#pragma once

#include <memory>
#include <vector>

#include "json/value.h"
#include "openapi/schema/compiled_schema.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/rewrites.h"
#include "referencing/draft.h"

namespace palomint::openapi {

// Request values never carry read-only properties; responses are exactly where they appear.
enum class SchemaSide : std::uint8_t { Request, Response };

struct ParameterValidator {
  std::vector<RemovedPattern> removed_patterns;  // in removal order
  std::shared_ptr<const CompiledSchema> validator;
};

// Prepares `schema` in place ("xml" members removed everywhere; on the request side every
// property marked readOnly removed, with its name in "required") and builds its validator.
// With a memo, reference targets shared with other schemas are rewritten once per build.
ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft draft,
                                             SchemaSide side, RewriteMemo* memo = nullptr);

XmlHints collect_xml_hints(const json::Value& schema);

}  // namespace palomint::openapi
