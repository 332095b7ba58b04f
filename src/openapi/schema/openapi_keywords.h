// The formats and keywords OpenAPI schemas use beyond JSON Schema ("int32", "uuid4",
// `nullable`, `example`, ...), handed to the validator so they compile, validate and trace
// like its own keywords.
#pragma once

#include "jsonschema/options.h"

namespace palomint::openapi {

// Registers every OpenAPI format checker (taking precedence over the validator's own format
// of the same name) and the `nullable`, `x-nullable`, `example` and `default` keywords.
// The checkers and factories are shared, built once per process.
void register_openapi_keywords(jsonschema::ValidationOptions& options);

// Whether some value can fail the format under the draft: "binary", "byte" and the names
// neither OpenAPI nor JSON Schema defines pass every value.
bool format_can_fail(std::string_view name, referencing::Draft draft);

}  // namespace palomint::openapi
