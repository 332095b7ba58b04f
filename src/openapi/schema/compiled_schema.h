// What the model's records hold of a tracked schema's validator: the compiled form, shared
// by every copy of the record, and the hints for reading XML bodies.
#pragma once

#include "openapi/schema/xml_hints.h"

namespace palomint::openapi {

// The compiled form of a schema, shared by every copy of the parameter or content holding it.
struct CompiledSchema;

}  // namespace palomint::openapi
