// Schemas compiled as users compile them (registered, then built), and their trace events
// as text, for the keyword tests.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/compiler.h"
#include "jsonschema/location.h"
#include "referencing/registry.h"
#include "support/checked_build.h"
#include "support/json_text.h"

namespace palomint::testing {

// Holds a parsed schema and the result of building it; schema is declared before result, so it is
// set first and the constructor's build reads the member, not the moved-from argument.
struct CompiledSchema {
  explicit CompiledSchema(std::string_view text,
                          referencing::Draft draft = referencing::Draft::Draft202012,
                          const jsonschema::ValidationOptions& options = {})
      : CompiledSchema(parse(text), draft, options) {}
  explicit CompiledSchema(json::Value value,
                          referencing::Draft draft = referencing::Draft::Draft202012,
                          const jsonschema::ValidationOptions& options = {})
      : schema(std::move(value)), result(build(schema, draft, options)) {}

  static std::expected<jsonschema::Validator, jsonschema::BoxedValidationError> build(
      const json::Value& schema, referencing::Draft draft,
      const jsonschema::ValidationOptions& options) {
    auto builder = referencing::register_schema_resource({}, "json-schema:///", schema, draft);
    EXPECT_TRUE(builder.has_value());
    auto registry = std::move(*builder).prepare();
    EXPECT_TRUE(registry.has_value()) << registry.error().message();
    return checked_build(options, schema, draft, *registry);
  }

  // EXPECT_TRUE only records a failure, so callers that must stop on a failed build check result
  // first, as expect_same_verdict does with ASSERT_TRUE.
  const jsonschema::Validator& validator() const {
    EXPECT_TRUE(result.has_value()) << result.error()->message();
    return *result;
  }

  // "<instance location> <keyword location> <outcome>" per event, the root's included.
  std::vector<std::string> trace(const json::Value& instance, bool* valid = nullptr) const {
    std::vector<std::string> events;
    // Each event becomes one string, with the outcome printed as its integer value.
    auto record = [&](const jsonschema::TraceEvent& event) {
      events.push_back(fmt::format("{} {} {}", event.instance_location.to_location(),
                                   event.keyword_location, static_cast<int>(event.outcome)));
    };
    // Validity comes from the trace call's own return value, not from the events, and is written
    // to *valid only when a pointer is given.
    const bool result_valid = validator().trace(instance, jsonschema::TraceCallback(record));
    if (valid != nullptr) *valid = result_valid;
    return events;
  }

  json::Value schema;
  std::expected<jsonschema::Validator, jsonschema::BoxedValidationError> result;
};

}  // namespace palomint::testing
