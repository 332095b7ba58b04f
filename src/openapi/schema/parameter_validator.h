// The validator of one tracked schema (a parameter's, a request body's or a response body's)
// and the hints for reading its XML bodies.
//
// Compiling and tracing arrive with the validator; until then a ParameterValidator holds no
// compiled validator, never fails and traces nothing, while the schema preparation below is
// already the one every later step sees.
#pragma once

#include <memory>
#include <vector>

#include "json/value.h"
#include "openapi/schema/keyword_map.h"
#include "referencing/draft.h"

namespace palomint::openapi {

// Request values never carry read-only properties; responses are exactly where they appear.
enum class SchemaSide : std::uint8_t { Request, Response };

// The compiled form of a schema, shared by every copy of the parameter or content holding it.
struct CompiledSchema;

struct ParameterValidator {
  std::vector<RemovedPattern> removed_patterns;  // in removal order
  std::shared_ptr<const CompiledSchema> validator;
};

// Prepares `schema` in place ("xml" members removed everywhere; on the request side every
// property marked readOnly removed, with its name in "required") and builds its validator.
ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft draft,
                                             SchemaSide side);

// What an XML body needs to be read as the JSON the schema describes. Empty until XML
// bodies are traced.
struct XmlHints {
  bool empty() const { return true; }
};

XmlHints collect_xml_hints(const json::Value& schema);

}  // namespace palomint::openapi
