// The validator of one tracked schema (a parameter's, a request body's or a response body's)
// and the hints for reading its XML bodies.
//
// The schema preparation below is the one every later step sees.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/node.h"
#include "openapi/schema/compiled_schema.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/rewrites.h"
#include "openapi/schema/schema_compile.h"
#include "referencing/draft.h"

namespace palomint::openapi {

// Request values never carry read-only properties; responses are exactly where they appear.
enum class SchemaSide : std::uint8_t { Request, Response };

struct CompiledSchema {
  jsonschema::Validator validator;
  // The document the validator was compiled from: its keyword locations point into it.
  json::Value schema;
  // Identifiers it holds with other contents than an earlier schema of the description; it is
  // traced against its own.
  std::vector<std::string> clashing_ids;
};

struct ParameterValidator {
  std::vector<RemovedPattern> removed_patterns;  // in removal order
  // Null when the schema did not compile; its values are then not traced.
  std::shared_ptr<const CompiledSchema> validator;
  // Why it did not compile.
  std::shared_ptr<const jsonschema::ValidationError> error;
};

// One model build: while a scope lives on a thread, every validator built there shares its
// retained documents and failures (each remote document is fetched once per build) and its
// compiled reference targets, and the parameter builders keep what they learn (see
// `build_parameter_memo`). The schemas of a description that came from a URL read no local
// files: a "file:" reference or "$schema" of theirs is refused.
class ValidatorBuildScope {
 public:
  explicit ValidatorBuildScope(bool reads_local_files = true);
  ~ValidatorBuildScope();
  ValidatorBuildScope(const ValidatorBuildScope&) = delete;
  ValidatorBuildScope& operator=(const ValidatorBuildScope&) = delete;

 private:
  std::unique_ptr<TrackedSchemaCompiler> compiler_;
  TrackedSchemaCompiler* outer_;
  std::shared_ptr<void> parameter_memo_;
  std::shared_ptr<void>* outer_memo_;
};

// Where the parameter builders keep, in a type of theirs made on first use, what the model
// build under way on this thread has built so far; null outside any build.
std::shared_ptr<void>* build_parameter_memo();

// Prepares `schema` in place ("xml" members removed everywhere; on the request side every
// property marked readOnly removed, with its name in "required", and a "required" left empty
// by that removed too) and builds its validator.
// With a memo, reference targets shared with other schemas are rewritten once per build.
// Swagger 2.0 and OpenAPI 3.0 schemas compile as draft 4, OpenAPI 3.1 ones as 2020-12 or as
// the published draft their own "$schema" names (`tracked_schema_draft`), which holds for
// them alone: what they reference stays 2020-12.
ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft draft,
                                             SchemaSide side, RewriteMemo* memo = nullptr);

}  // namespace palomint::openapi
