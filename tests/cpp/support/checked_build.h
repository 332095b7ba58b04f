// A schema built as the compiler's callers build one: checked against its draft's meta-schema
// first when the options ask for it, since the build compiles what it is given.
#pragma once

#include <expected>
#include <utility>

#include "json/value.h"
#include "jsonschema/compiler.h"
#include "jsonschema/meta/checks.h"
#include "referencing/registry.h"

namespace palomint::testing {

inline std::expected<jsonschema::Validator, jsonschema::BoxedValidationError> checked_build(
    const jsonschema::ValidationOptions& options, const json::Value& schema,
    referencing::Draft draft, const referencing::Registry& registry) {
  if (options.validate_schema) {
    if (jsonschema::BoxedValidationError error =
            jsonschema::check_schema_against_meta_schema(schema, draft)) {
      return std::unexpected(std::move(error));
    }
  }
  return jsonschema::build_validator(options, schema, draft, registry);
}

}  // namespace palomint::testing
