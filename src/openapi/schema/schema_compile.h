// Compiling a tracked schema into the validator its values are traced through: the meta-schema
// check of its draft, the reference registry and the compiler, with the OpenAPI formats and
// keywords registered. Invalid patterns are set aside so the rest of the schema still counts.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "json/hash_tables.h"
#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/rewrites.h"
#include "referencing/draft.h"
#include "referencing/retrieve.h"

namespace palomint::openapi {

// Keeps every document it retrieved and every failure, so that retries and the other schemas
// of one model build ask for each remote document once: a server that stalls costs its
// time-out once per build, not once per schema and attempt. A host that timed out is not
// asked again: its other documents fail at once, so a build waits for it once in all.
class RetainingRetriever final : public referencing::Retrieve {
 public:
  explicit RetainingRetriever(std::shared_ptr<const referencing::Retrieve> inner)
      : inner_(std::move(inner)) {}
  [[nodiscard]] std::expected<json::Value, referencing::RetrieveError> retrieve(
      const referencing::Uri& uri) const override;

 private:
  std::shared_ptr<const referencing::Retrieve> inner_;
  mutable std::mutex mutex_;
  mutable json::TextMap<std::expected<json::Value, referencing::RetrieveError>> documents_;
  mutable json::TextSet stalled_hosts_;  // "scheme://host:port"
};

struct TrackedSchemaBuild {
  jsonschema::Validator validator;
  std::vector<RemovedPattern> removed_patterns;  // in removal order
  // The document the validator was compiled from, kept unchanged while the validator lives.
  json::Value compiled_schema;
  // Identifiers the schema holds with other contents than a schema of the same build before.
  std::vector<std::string> clashing_ids;
};

// Compiles the tracked schemas of one model build. Schemas of one side (request or response)
// hold the same value at every reference target they share (hydration copies the document's
// values, rewritten alike), so a target compiled for one schema serves every later one: a
// description's components are compiled once, not once per operation. A schema holding an
// identifier with other contents than an earlier one, or whose root declares anchors, shares
// only with the schemas that hold the same, and lists the identifiers that clash.
class TrackedSchemaCompiler {
 public:
  explicit TrackedSchemaCompiler(std::shared_ptr<const referencing::Retrieve> retriever);
  ~TrackedSchemaCompiler();
  TrackedSchemaCompiler(const TrackedSchemaCompiler&) = delete;
  TrackedSchemaCompiler& operator=(const TrackedSchemaCompiler&) = delete;

  // Compiles `schema` (already prepared) with `draft`, sharing targets with the schemas of
  // the same `group` compiled before. A pattern the meta-schema check or the compiler rejects
  // (a "pattern" member, or a patternProperties key) is removed and the build tried again; on
  // success every removal is put back into `schema` and listed. What a build compiles after a
  // removal serves no later schema, so each lists exactly the patterns it compiles. Only a
  // failure to retrieve a document is retried, up to five attempts; removals count as no
  // attempt. `draft` is the document's: the schema compiles under `tracked_schema_draft` of
  // it, and in draft 4 documents (Swagger 2.0, OpenAPI 3.0) `nullable: true` and
  // `x-nullable: true` let null pass the schema's `type`.
  // The reference targets copied into the schema keep the document's draft.
  [[nodiscard]] std::expected<TrackedSchemaBuild, jsonschema::BoxedValidationError> compile(
      json::Value& schema, referencing::Draft draft, int group);

 private:
  struct Group;
  Group& group(int group, referencing::Draft draft);
  [[nodiscard]] std::expected<jsonschema::Validator, jsonschema::BoxedValidationError> attempt(
      const json::Value& original, referencing::Draft draft, referencing::Draft target_draft,
      bool rewrite_types, Group& group, json::Value& schema, std::vector<std::string>& clashes);

  // Whether the value holds no identifier and no reference beyond a pointer into the schema.
  bool is_plain(const json::Value& value, int depth);

  std::shared_ptr<const referencing::Retrieve> retriever_;
  std::unique_ptr<jsonschema::ValidationOptions> options_;
  FlatHashMap<const void*, bool> plain_;
  std::vector<json::Value> plain_held_;  // so that no other value takes a remembered identity
  RewriteMemo rewrites_;                 // of the draft-4 types and of the dialects below the top
  std::vector<std::unique_ptr<Group>> groups_;
};

// The draft a tracked schema compiles under: the document's, except that an OpenAPI 3.1 schema
// whose own "$schema" names a published draft is that draft's, for the schema and its subschemas;
// what it references keeps the document's. Its keyword inventory is built under the same ones.
[[nodiscard]] referencing::Draft tracked_schema_draft(referencing::Draft document_draft,
                                                      const json::Value& schema) noexcept;

// One schema on its own, as a compiler used once.
[[nodiscard]] std::expected<TrackedSchemaBuild, jsonschema::BoxedValidationError>
compile_tracked_schema(json::Value& schema, referencing::Draft draft,
                       std::shared_ptr<const referencing::Retrieve> retriever);

}  // namespace palomint::openapi
