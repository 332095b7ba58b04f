// The case tables the keyword tests share: verdicts every operation must agree on, trace
// sequences, schema errors, and the annotations of the evaluation output.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "jsonschema/compiler.h"
#include "support/compiled_schema.h"
#include "support/json_text.h"

namespace palomint::testing {

// Keywords compiled as written, without the meta-schema check in front of them, so that
// their own schema errors and their forms that meta-schemas reject are reached.
inline jsonschema::ValidationOptions unchecked() {
  jsonschema::ValidationOptions options;
  options.validate_schema = false;
  return options;
}

inline std::string_view draft_name(referencing::Draft draft) {
  switch (draft) {
    case referencing::Draft::Draft4:
      return "draft4";
    case referencing::Draft::Draft6:
      return "draft6";
    case referencing::Draft::Draft7:
      return "draft7";
    case referencing::Draft::Draft201909:
      return "2019-09";
    case referencing::Draft::Unknown:
      return "unknown";
    default:
      return "2020-12";
  }
}

struct VerdictCase {
  std::string schema;
  std::string instance;
  bool valid;
  referencing::Draft draft = referencing::Draft::Draft202012;
};

inline void PrintTo(const VerdictCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema << " against " << c.instance;
}

// is_valid, validate, errors, evaluate and trace give the case's verdict.
inline void expect_same_verdict(const VerdictCase& c,
                                const jsonschema::ValidationOptions& options = unchecked()) {
  CompiledSchema compiled(c.schema, c.draft, options);
  ASSERT_TRUE(compiled.result.has_value()) << compiled.result.error()->message();
  const jsonschema::Validator& validator = compiled.validator();
  json::Value instance = parse(c.instance);
  EXPECT_EQ(validator.is_valid(instance), c.valid);
  EXPECT_EQ(validator.validate(instance) == nullptr, c.valid);
  EXPECT_EQ(validator.errors(instance).empty(), c.valid);
  EXPECT_EQ(validator.evaluate(instance).valid, c.valid);
  bool traced = !c.valid;
  compiled.trace(instance, &traced);
  EXPECT_EQ(traced, c.valid);
}

struct TraceCase {
  std::string schema;
  std::string instance;
  std::vector<std::string> events;
  referencing::Draft draft = referencing::Draft::Draft202012;
};

inline void PrintTo(const TraceCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema << " against " << c.instance;
}

// The trace reports the case's events, and its result is the validity.
inline void expect_trace(const TraceCase& c,
                         const jsonschema::ValidationOptions& options = unchecked()) {
  CompiledSchema compiled(c.schema, c.draft, options);
  json::Value instance = parse(c.instance);
  bool valid = false;
  EXPECT_EQ(compiled.trace(instance, &valid), c.events);
  EXPECT_EQ(valid, compiled.validator().is_valid(instance));
}

struct SchemaErrorCase {
  std::string schema;
  std::string keyword;
  std::string schema_location;
  referencing::Draft draft = referencing::Draft::Draft202012;
};

inline void PrintTo(const SchemaErrorCase& c, std::ostream* os) {
  *os << draft_name(c.draft) << " " << c.schema;
}

// The build ends with the case's error, which has no instance location.
inline void expect_schema_error(const SchemaErrorCase& c,
                                const jsonschema::ValidationOptions& options = unchecked()) {
  CompiledSchema compiled(c.schema, c.draft, options);
  ASSERT_FALSE(compiled.result.has_value());
  const jsonschema::ValidationError& error = *compiled.result.error();
  EXPECT_EQ(error.keyword(), c.keyword);
  EXPECT_EQ(error.schema_location, c.schema_location);
  EXPECT_EQ(error.instance_location, "");
}

// "<schema location> <annotations>" for every node of the output tree that has some.
inline void gather_annotations(const jsonschema::EvaluationNode& node,
                               std::vector<std::string>& out) {
  if (node.annotations) {
    out.push_back(fmt::format("{} {}", node.schema_location, json::to_json(*node.annotations)));
  }
  for (const jsonschema::EvaluationNode& child : node.children) gather_annotations(child, out);
}

}  // namespace palomint::testing
