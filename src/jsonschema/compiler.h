// The schema compiler: a registered schema becomes a Validator whose nodes hold their keyword
// validators in priority order, which is also the order of errors and trace events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "referencing/draft.h"
#include "referencing/registry.h"

namespace palomint::jsonschema {

// Lower runs first; custom keywords run after every built-in one.
inline constexpr std::array<std::uint8_t, kKeywordKindCount> KEYWORD_PRIORITY = {
    70, 46, 42, 50, 51, 48, 6,  31, 44, 23, 21, 25, 22, 20, 24, 14, 53, 52, 30, 41, 40,
    26, 35, 11, 10, 1,  5,  47, 13, 12, 43, 33, 32, 34, 54, 71, 27, 49, 45, 61, 60, 72};
inline constexpr std::uint8_t kCustomKeywordPriority = 80;

// The canonical name of a built-in keyword, also its location segment.
std::string_view keyword_name(KeywordKind kind) noexcept;
// The kind whose canonical name this is, whatever the draft.
std::optional<KeywordKind> keyword_kind(std::string_view name) noexcept;

// Whether the draft compiles the keyword, with the vocabularies in force from 2019-09 on.
bool keyword_applies(KeywordKind kind, referencing::Draft draft,
                     const referencing::VocabularySet& vocabularies) noexcept;

// The compile function for the keyword in the draft; null when the keyword does not apply
// or builds no validator of its own.
CompileFunction keyword_compile_function(KeywordKind kind, referencing::Draft draft,
                                         const referencing::VocabularySet& vocabularies) noexcept;

// Whether a member of this name can make a validation fail in the draft: a keyword the draft
// compiles into more than an annotation, or one that the compile function of the keyword
// beside it reads ("then" beside "if"). False for every other name: a keyword the draft does
// not define (draft 4's "const"), one it only annotates with (2020-12's "contentEncoding"),
// and names no draft knows.
bool keyword_asserts(std::string_view name, referencing::Draft draft,
                     const referencing::VocabularySet& vocabularies) noexcept;

// Whether the members beside it in the schema object `parent` let the draft read a member at
// all: one read only beside another is read only where that one is ("then" and "else" beside
// "if", "if" beside "then" or "else", "minContains" and "maxContains" beside "contains",
// "additionalItems" beside an "items" array, draft 4's "exclusiveMaximum" beside "maximum").
// True for every other member.
bool keyword_neighbours_present(std::string_view name, const json::Value& parent,
                                referencing::Draft draft) noexcept;

struct CompiledKeyword {
  std::optional<KeywordKind> kind;  // none for a custom keyword
  std::string_view custom_name;     // borrowed from the schema for the build
  BoxedValidator validator;

  std::uint8_t priority() const noexcept {
    return kind ? KEYWORD_PRIORITY[static_cast<std::size_t>(*kind)] : kCustomKeywordPriority;
  }
  std::string_view name() const noexcept { return kind ? keyword_name(*kind) : custom_name; }
};

// Stable by priority, so keywords of equal priority keep the byte order of their names.
void sort_compiled_keywords(std::vector<CompiledKeyword>& keywords);

SchemaNode finish_keyword_node(const CompileContext& context, std::vector<CompiledKeyword> keywords,
                               std::optional<json::Value> annotations);

// The single entry into the compiler. `registry` holds the schema under its base URI;
// `draft` is the one to compile it with.
[[nodiscard]] std::expected<Validator, BoxedValidationError> build_validator(
    const ValidationOptions& options, const json::Value& schema, referencing::Draft draft,
    const referencing::Registry& registry);
// The same with caches kept from earlier builds: a self-contained reference target already
// compiled there under the same URI is taken as it is, so schemas that share targets share
// their nodes, and each build succeeds or fails as it would alone. Only builds whose
// registries hold the same contents under the URIs they share share anything
// (CompileCaches::edition_for); the identifiers this registry holds with other contents than
// an earlier build are added to `clashes`. The caller keeps every JSON pointer into a root
// without an identifier designating the same value across those builds, and keeps the
// compiled schema values alive while the caches live.
[[nodiscard]] std::expected<Validator, BoxedValidationError> build_validator(
    const ValidationOptions& options, const json::Value& schema, referencing::Draft draft,
    const referencing::Registry& registry, CompileCaches& caches,
    std::vector<std::string>* clashes = nullptr);

// A subschema in a context derived with at_keyword or at_index; its identifier, if any,
// becomes the base URI.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_subschema(
    const CompileContext& context, const json::Value& schema, referencing::Draft draft);

// The failure of a node whose chain of nested nodes from the root would exceed
// kMaxSchemaDepth, at its location.
[[nodiscard]] BoxedValidationError nesting_error(const Location& location,
                                                 const json::Value& schema);

// An identifier's text as a base: drafts 4 to 7 may end it with '#'.
std::string_view without_trailing_hashes(std::string_view text);

// One schema value; `target` is given only for the resolved target of a reference that no
// compiled target serves yet.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_schema_node(
    const CompileContext& context, const json::Value& schema,
    const TargetRequest* target = nullptr);

}  // namespace palomint::jsonschema
