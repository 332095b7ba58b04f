/*
 * Builds the validator of one OpenAPI schema after rewriting it in place. A `ValidatorBuildScope`
 * sets thread-local pointers to a shared compiler and memo, and restores the enclosing scope's
 * pointers when it ends. Builds inside a scope therefore reuse its compiler. Builds outside any
 * scope compile on their own, with a fresh retriever.
 */
#include "openapi/schema/parameter_validator.h"

#include <utility>

#include "openapi/schema/rewrites.h"

namespace palomint::openapi {

namespace {

// The compiler of the model build under way on this thread.
thread_local TrackedSchemaCompiler* build_compiler = nullptr;
// Points at the memo of the innermost live scope on this thread, or is null when there is none.
thread_local std::shared_ptr<void>* build_memo = nullptr;

std::shared_ptr<const referencing::Retrieve> fetching_retriever(bool reads_local_files = true) {
  return std::make_shared<RetainingRetriever>(
      std::make_shared<referencing::DefaultRetriever>(reads_local_files));
}

}  // namespace

ValidatorBuildScope::ValidatorBuildScope(bool reads_local_files)
    : compiler_(std::make_unique<TrackedSchemaCompiler>(fetching_retriever(reads_local_files))),
      outer_(build_compiler),
      outer_memo_(build_memo) {
  // The previous values are saved first, so nested scopes restore their outer scope when destroyed
  // in reverse order.
  build_compiler = compiler_.get();
  build_memo = &parameter_memo_;
}

ValidatorBuildScope::~ValidatorBuildScope() {
  build_compiler = outer_;
  build_memo = outer_memo_;
}

std::shared_ptr<void>* build_parameter_memo() {
  return build_memo;
}

ParameterValidator build_parameter_validator(json::Value& schema, referencing::Draft draft,
                                             SchemaSide side, RewriteMemo* memo) {
  strip_xml_keywords(schema, memo);
  if (side == SchemaSide::Request) remove_read_only_properties(schema, memo);
  // Without a live scope, nothing is shared between builds.
  auto built = build_compiler != nullptr
                   ? build_compiler->compile(schema, draft, static_cast<int>(side))
                   : compile_tracked_schema(schema, draft, fetching_retriever());
  ParameterValidator result;
  // On failure, only `error` is set, and `validator` stays null.
  if (!built) {
    result.error = std::shared_ptr<const jsonschema::ValidationError>(std::move(built.error()));
    return result;
  }
  result.removed_patterns = std::move(built->removed_patterns);
  result.validator = std::make_shared<const CompiledSchema>(
      CompiledSchema{std::move(built->validator), std::move(built->compiled_schema),
                     std::move(built->clashing_ids)});
  return result;
}

}  // namespace palomint::openapi
