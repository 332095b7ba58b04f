// A schema given as JSON text, registered and built into a Validator with the given draft
// and options, and the trace events of one instance.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "jsonschema/compiler.h"
#include "referencing/registry.h"
#include "support/checked_build.h"
#include "support/json_text.h"

namespace palomint::testing {

// (keyword location, outcome) of trace events, in their order.
using TraceEvents = std::vector<std::pair<std::string, jsonschema::TraceOutcome>>;

// Options that skip the meta-schema check, so that a keyword's own schema error shows.
inline jsonschema::ValidationOptions without_meta_check() {
  jsonschema::ValidationOptions options;
  options.validate_schema = false;
  return options;
}

struct BuiltSchema {
  BuiltSchema(std::string_view text, referencing::Draft draft,
              const jsonschema::ValidationOptions& options = {})
      : schema(parse(text)), registry(register_schema(schema, draft)) {
    if (registry) result.emplace(checked_build(options, schema, draft, *registry));
  }

  const jsonschema::Validator& validator() const {
    EXPECT_TRUE(result && result->has_value())
        << (result && !result->has_value() ? (*result).error()->message() : "not built");
    return **result;
  }
  // The message of the schema error; empty when the schema built.
  std::string error() const {
    return result && !result->has_value() ? (*result).error()->message() : std::string();
  }
  const jsonschema::ValidationError* error_record() const {
    return result && !result->has_value() ? (*result).error().get() : nullptr;
  }

  // Every event of one trace, the root's last.
  TraceEvents trace(const json::Value& instance) const {
    TraceEvents events;
    auto record = [&](const jsonschema::TraceEvent& event) {
      events.emplace_back(std::string(event.keyword_location.as_str()), event.outcome);
    };
    validator().trace(instance, jsonschema::TraceCallback(record));
    return events;
  }

  json::Value schema;
  std::optional<referencing::Registry> registry;
  std::optional<std::expected<jsonschema::Validator, jsonschema::BoxedValidationError>> result;

 private:
  static std::optional<referencing::Registry> register_schema(const json::Value& schema,
                                                              referencing::Draft draft) {
    auto builder = referencing::register_schema_resource({}, "json-schema:///", schema, draft);
    if (!builder) {
      ADD_FAILURE() << "schema not registered";
      return std::nullopt;
    }
    auto prepared = std::move(*builder).prepare();
    if (!prepared) {
      ADD_FAILURE() << prepared.error().message();
      return std::nullopt;
    }
    return std::move(*prepared);
  }
};

}  // namespace palomint::testing
