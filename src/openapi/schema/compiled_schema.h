// What the model's records hold of a tracked schema's validator: the compiled form, shared
// by every copy of the record, and the hints for reading XML bodies.
#pragma once

namespace palomint::openapi {

// The compiled form of a schema, shared by every copy of the parameter or content holding it.
struct CompiledSchema;

// What an XML body needs to be read as the JSON the schema describes. Empty until XML
// bodies are traced.
struct XmlHints {
  bool empty() const { return true; }
};

}  // namespace palomint::openapi
