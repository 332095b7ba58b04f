#include "jsonschema/compiler.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "http/cancel.h"
#include "json/internal_error.h"
#include "jsonschema/additional_properties.h"
#include "jsonschema/applicator_keywords.h"
#include "jsonschema/array_keywords.h"
#include "jsonschema/content_keywords.h"
#include "jsonschema/dependencies_keywords.h"
#include "jsonschema/format/format_keyword.h"
#include "jsonschema/numeric_keywords.h"
#include "jsonschema/object_keywords.h"
#include "jsonschema/pattern_keyword.h"
#include "jsonschema/pattern_properties.h"
#include "jsonschema/ref_keywords.h"
#include "jsonschema/size_keywords.h"
#include "jsonschema/type_keywords.h"
#include "jsonschema/unevaluated_keywords.h"
#include "jsonschema/unique_items.h"
#include "jsonschema/value_keywords.h"
#include "referencing/uri.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {

namespace {

using referencing::Draft;
using referencing::Vocabulary;
using Kind = ValidationErrorKind;

// The vocabulary a keyword needs from 2019-09 on.
enum class Needs : std::uint8_t { Nothing, Applicator, Validation, Content, Unevaluated };

struct KeywordRow {
  std::string_view name;
  Needs needs;
  // `early` before the draft `later_from`, `later` from it on; null where the keyword builds
  // no validator of its own and compiles to nothing.
  CompileFunction early;
  CompileFunction later;
  Draft later_from;
  // The drafts that compile the keyword: by default those that define it.
  Draft first;
  Draft last;
};

constexpr Draft kD6 = Draft::Draft6;
constexpr Draft kD2019 = Draft::Draft201909;

constexpr const referencing::KnownKeyword& known(std::string_view name) {
  // Not a constant expression, so the table does not build, when the name is unknown.
  return *referencing::find_known_keyword(name);
}

constexpr KeywordRow plain(std::string_view name, Needs needs, CompileFunction compile = nullptr) {
  const referencing::KnownKeyword& entry = known(name);
  return {name, needs, compile, compile, entry.first, entry.first, entry.last};
}

constexpr KeywordRow split(std::string_view name, Needs needs, CompileFunction early,
                           CompileFunction later, Draft later_from) {
  const referencing::KnownKeyword& entry = known(name);
  return {name, needs, early, later, later_from, entry.first, entry.last};
}

constexpr KeywordRow narrowed(KeywordRow row, Draft first, Draft last) {
  row.first = first;
  row.last = last;
  if (row.later_from < first) row.later_from = first;
  return row;
}

// Indexed by KeywordKind. Where a row narrows the drafts that define the keyword, the
// difference is on purpose: draft 4 defines "exclusiveMaximum" and "exclusiveMinimum" as
// flags that "maximum" and "minimum" read, and 2020-12 still names "$recursiveRef" (so it is
// no annotation there) though "$dynamicRef" took its place.
constexpr std::array<KeywordRow, kKeywordKindCount> kKeywords = {{
    plain("$ref", Needs::Nothing, compile_ref),
    plain("additionalItems", Needs::Applicator, compile_additional_items),
    plain("additionalProperties", Needs::Applicator, compile_additional_properties),
    plain("allOf", Needs::Applicator, compile_all_of),
    plain("anyOf", Needs::Applicator, compile_any_of),
    plain("dependencies", Needs::Applicator, compile_dependencies),
    plain("enum", Needs::Validation, compile_enum),
    plain("format", Needs::Nothing, compile_format),
    plain("items", Needs::Applicator, compile_items),
    plain("maxItems", Needs::Validation, compile_max_items),
    plain("maxLength", Needs::Validation, compile_max_length),
    plain("maxProperties", Needs::Validation, compile_max_properties),
    plain("minItems", Needs::Validation, compile_min_items),
    plain("minLength", Needs::Validation, compile_min_length),
    plain("minProperties", Needs::Validation, compile_min_properties),
    plain("multipleOf", Needs::Validation, compile_multiple_of),
    plain("not", Needs::Applicator, compile_not),
    plain("oneOf", Needs::Applicator, compile_one_of),
    plain("pattern", Needs::Validation, compile_pattern),
    plain("patternProperties", Needs::Applicator, compile_pattern_properties),
    plain("properties", Needs::Applicator, compile_properties),
    plain("required", Needs::Validation, compile_required),
    plain("uniqueItems", Needs::Validation, compile_unique_items),
    split("maximum", Needs::Validation, compile_maximum_draft4, compile_maximum, kD6),
    split("minimum", Needs::Validation, compile_minimum_draft4, compile_minimum, kD6),
    split("type", Needs::Validation, compile_type_draft4, compile_type, kD6),
    plain("const", Needs::Validation, compile_const),
    plain("contains", Needs::Applicator, compile_contains),
    narrowed(plain("exclusiveMaximum", Needs::Validation, compile_exclusive_maximum), kD6,
             Draft::Unknown),
    narrowed(plain("exclusiveMinimum", Needs::Validation, compile_exclusive_minimum), kD6,
             Draft::Unknown),
    plain("propertyNames", Needs::Applicator, compile_property_names),
    split("contentMediaType", Needs::Content, compile_content_media_type,
          compile_content_media_type_annotation, kD2019),
    split("contentEncoding", Needs::Content, compile_content_encoding,
          compile_content_encoding_annotation, kD2019),
    plain("contentSchema", Needs::Content, compile_content_schema_annotation),
    plain("if", Needs::Applicator, compile_if),
    narrowed(plain("$recursiveRef", Needs::Nothing, compile_recursive_ref), kD2019, kD2019),
    plain("dependentRequired", Needs::Validation, compile_dependent_required),
    plain("dependentSchemas", Needs::Applicator, compile_dependent_schemas),
    plain("prefixItems", Needs::Applicator, compile_prefix_items),
    plain("unevaluatedItems", Needs::Unevaluated, compile_unevaluated_items),
    plain("unevaluatedProperties", Needs::Unevaluated, compile_unevaluated_properties),
    plain("$dynamicRef", Needs::Nothing, compile_dynamic_ref),
}};

constexpr std::size_t kLongestName = 21;

// Kinds by name length, so a lookup compares only names of the member's length.
struct KindsOfLength {
  std::array<std::uint8_t, 6> kinds{};
  std::uint8_t count = 0;
};
constexpr std::array<KindsOfLength, kLongestName + 1> kByLength = [] {
  std::array<KindsOfLength, kLongestName + 1> table{};
  for (std::size_t kind = 0; kind < kKeywords.size(); ++kind) {
    KindsOfLength& slot = table[kKeywords[kind].name.size()];
    slot.kinds[slot.count++] = static_cast<std::uint8_t>(kind);
  }
  return table;
}();

bool has_vocabulary(Needs needs, Draft draft, const referencing::VocabularySet& vocabularies) {
  switch (needs) {
    case Needs::Nothing:
      return true;
    case Needs::Applicator:
      return vocabularies.contains(Vocabulary::Applicator);
    case Needs::Validation:
      return vocabularies.contains(Vocabulary::Validation);
    case Needs::Content:
      return vocabularies.contains(Vocabulary::Content);
    case Needs::Unevaluated:
      return vocabularies.contains(draft == Draft::Draft201909 ? Vocabulary::Applicator
                                                               : Vocabulary::Unevaluated);
  }
  return false;
}

std::optional<referencing::SharedUri> absolute_path_of(const CompileContext& context) {
  if (context.base_uri()->scheme() == "json-schema") return std::nullopt;
  return context.base_uri();
}

// The identity of a schema value for the node cache: its shared node, or for null and
// booleans (which have none) the slot holding it.
const void* schema_identity(const json::Value& schema) {
  if (const void* node = node_of(schema)) return node;
  return &schema;
}

bool is_nesting_error(const ValidationError& error) {
  const auto* custom = error.kind.get_if<Kind::Custom>();
  return custom != nullptr && custom->keyword == "$ref" &&
         custom->message.starts_with("Schema nesting exceeds");
}

[[nodiscard]] BoxedValidationError called_off_error() {
  return ValidationError::without_location(Kind::Custom{"", "Build called off"});
}

[[nodiscard]] BoxedValidationError referencing_error(referencing::ReferencingError error) {
  return ValidationError::without_location(Kind::Referencing{std::move(error)});
}

std::optional<json::Value> annotations_of(std::vector<json::Member> members) {
  if (members.empty()) return std::nullopt;
  return json::Value::object(std::move(members));
}

// The entry's location: the one the validator already holds when it is the same text,
// which spares most keywords a second copy.
Location keyword_location(const Location& parent, const CompiledKeyword& keyword) {
  const std::string_view name = keyword.name();
  if (keyword.validator && name.find_first_of("~/") == std::string_view::npos) {
    const Location& own = keyword.validator->location();
    const std::string_view text = own.as_str();
    if (text.size() == parent.size() + 1 + name.size() && text.starts_with(parent.as_str()) &&
        text[parent.size()] == '/' && text.ends_with(name)) {
      return own;
    }
  }
  return parent.join(name);
}

// The node of a legacy "$ref" whose reference compiled, with its siblings as annotations.
[[gnu::noinline]] std::expected<SchemaNode, BoxedValidationError> finish_legacy_ref(
    const CompileContext& context, const json::Value& schema, BoxedValidator compiled) {
  if (!compiled) return SchemaNode::boolean(true, context.location, absolute_path_of(context));
  std::vector<json::Member> annotations;
  for (const json::Member& member : schema.members()) {
    if (member.name() != "$ref") annotations.push_back(member);
  }
  std::vector<CompiledKeyword> keywords;
  keywords.push_back(CompiledKeyword{KeywordKind::Ref, {}, std::move(compiled)});
  return finish_keyword_node(context, std::move(keywords), annotations_of(std::move(annotations)));
}

// Drafts 4, 6 and 7: a "$ref" hides every sibling, which is kept only as an annotation.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_legacy_ref(
    const CompileContext& context, const json::Value& schema, const json::Value& ref) {
  if (!ref.is_string()) {
    return std::unexpected(reference_not_string_error(context.location, "$ref", ref));
  }
  CompileResult compiled = resolve_reference(context, ref.as_string(), "$ref");
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  return finish_legacy_ref(context, schema, std::move(*compiled));
}

// Out of line: a chain of references passes through here only by a keyword's compile.
[[gnu::noinline]] std::expected<SchemaNode, BoxedValidationError> compile_object(
    const CompileContext& context, const json::Value& schema) {
  std::span<const json::Member> members = schema.members();
  std::vector<CompiledKeyword> keywords;
  keywords.reserve(members.size());
  std::vector<json::Member> annotations;
  for (const json::Member& member : members) {
    const std::string_view name = member.name();
    if (const CustomKeywordFactory* factory = context.config->keyword_factory(name)) {
      Location location = context.location.join(name);
      auto keyword = factory->init(schema, member.value, location, name);
      if (!keyword) return std::unexpected(std::move(keyword.error()));
      if (*keyword) {
        keywords.push_back(
            CompiledKeyword{std::nullopt, name,
                            std::make_unique<CustomKeywordValidator>(
                                std::string(name), std::move(*keyword), std::move(location))});
      }
      continue;
    }
    const std::optional<KeywordKind> kind = keyword_kind(name);
    if (kind) {
      if (CompileFunction compile =
              keyword_compile_function(*kind, context.draft, context.vocabularies)) {
        CompileResult compiled = compile(context, schema, member.value);
        if (!compiled)
          return std::unexpected(ValidationError::into_owned(std::move(compiled.error())));
        if (*compiled) {
          keywords.push_back(CompiledKeyword{kind, {}, std::move(*compiled)});
          continue;
        }
      }
    }
    if (!referencing::is_known_keyword(context.draft, name)) annotations.push_back(member);
  }
  return finish_keyword_node(context, std::move(keywords), annotations_of(std::move(annotations)));
}

[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_value(
    const CompileContext& context, const json::Value& schema) {
  if (schema.is_bool()) {
    return SchemaNode::boolean(schema.as_bool(), context.location, absolute_path_of(context));
  }
  if (schema.is_object()) {
    if (context.draft <= Draft::Draft7) {
      if (const json::Value* ref = schema.find("$ref")) {
        return compile_legacy_ref(context, schema, *ref);
      }
    }
    return compile_object(context, schema);
  }
  return std::unexpected(std::make_unique<ValidationError>(
      EvaluationPath(), Kind::Type{JsonTypeSet{JsonType::Boolean, JsonType::Object}},
      ErrorInstance::borrowed(schema), Location(), context.location));
}

}  // namespace

std::string_view without_trailing_hashes(std::string_view text) {
  while (text.ends_with('#')) text.remove_suffix(1);
  return text;
}

std::string_view keyword_name(KeywordKind kind) noexcept {
  return kKeywords[static_cast<std::size_t>(kind)].name;
}

std::optional<KeywordKind> keyword_kind(std::string_view name) noexcept {
  if (name.size() > kLongestName) return std::nullopt;
  const KindsOfLength& candidates = kByLength[name.size()];
  for (std::uint8_t i = 0; i < candidates.count; ++i) {
    if (kKeywords[candidates.kinds[i]].name == name) {
      return static_cast<KeywordKind>(candidates.kinds[i]);
    }
  }
  return std::nullopt;
}

bool keyword_applies(KeywordKind kind, Draft draft,
                     const referencing::VocabularySet& vocabularies) noexcept {
  const KeywordRow& row = kKeywords[static_cast<std::size_t>(kind)];
  if (draft < row.first || draft > row.last) return false;
  return draft < Draft::Draft201909 || has_vocabulary(row.needs, draft, vocabularies);
}

CompileFunction keyword_compile_function(KeywordKind kind, Draft draft,
                                         const referencing::VocabularySet& vocabularies) noexcept {
  if (!keyword_applies(kind, draft, vocabularies)) return nullptr;
  const KeywordRow& row = kKeywords[static_cast<std::size_t>(kind)];
  return draft < row.later_from ? row.early : row.later;
}

namespace {

// Members without a row of their own, each read by the compile function of a keyword beside
// it, in the drafts that compile that keyword.
constexpr std::array<std::pair<std::string_view, KeywordKind>, 6> kReadBeside = {{
    {"else", KeywordKind::If},
    {"exclusiveMaximum", KeywordKind::Maximum},  // draft 4's flag
    {"exclusiveMinimum", KeywordKind::Minimum},
    {"maxContains", KeywordKind::Contains},
    {"minContains", KeywordKind::Contains},
    {"then", KeywordKind::If},
}};

bool annotates_only(CompileFunction compile) {
  return compile == compile_content_encoding_annotation ||
         compile == compile_content_media_type_annotation ||
         compile == compile_content_schema_annotation;
}

}  // namespace

bool keyword_asserts(std::string_view name, Draft draft,
                     const referencing::VocabularySet& vocabularies) noexcept {
  if (!referencing::is_known_keyword(draft, name)) return false;
  if (const std::optional<KeywordKind> kind = keyword_kind(name)) {
    if (CompileFunction compile = keyword_compile_function(*kind, draft, vocabularies)) {
      return !annotates_only(compile);
    }
  }
  for (const auto& [read, by] : kReadBeside) {
    if (read == name) return keyword_compile_function(by, draft, vocabularies) != nullptr;
  }
  return false;
}

bool keyword_neighbours_present(std::string_view name, const json::Value& parent,
                                Draft draft) noexcept {
  // compile_if builds nothing without a branch, and compile_additional_items nothing beside
  // an "items" that already takes every element (or none).
  if (name == "if") return parent.find("then") != nullptr || parent.find("else") != nullptr;
  if (name == "additionalItems") {
    const json::Value* items = parent.find("items");
    return items != nullptr && items->is_array();
  }
  for (const auto& [read, by] : kReadBeside) {
    if (read != name) continue;
    // From draft 6 on the exclusive limits are keywords of their own.
    if (const std::optional<KeywordKind> kind = keyword_kind(name)) {
      const KeywordRow& row = kKeywords[static_cast<std::size_t>(*kind)];
      if (row.first <= draft && draft <= row.last) return true;
    }
    return parent.find(keyword_name(by)) != nullptr;
  }
  return true;
}

void sort_compiled_keywords(std::vector<CompiledKeyword>& keywords) {
  auto by_priority = [](const CompiledKeyword& a, const CompiledKeyword& b) {
    return a.priority() < b.priority();
  };
  if (keywords.size() >= 21) {
    std::stable_sort(keywords.begin(), keywords.end(), by_priority);
    return;
  }
  for (std::size_t i = 1; i < keywords.size(); ++i) {
    CompiledKeyword moving = std::move(keywords[i]);
    std::size_t j = i;
    for (; j > 0 && keywords[j - 1].priority() > moving.priority(); --j) {
      keywords[j] = std::move(keywords[j - 1]);
    }
    keywords[j] = std::move(moving);
  }
}

SchemaNode finish_keyword_node(const CompileContext& context, std::vector<CompiledKeyword> keywords,
                               std::optional<json::Value> annotations) {
  if (keywords.size() >= 2) sort_compiled_keywords(keywords);
  std::vector<KeywordNodeEntry> entries;
  entries.reserve(keywords.size());
  for (CompiledKeyword& keyword : keywords) {
    Location location = keyword_location(context.location, keyword);
    auto absolute = absolute_location_uri(context.base_uri(), context.caches->scratch, location);
    entries.emplace_back(std::move(keyword.validator), std::move(location), std::move(absolute));
  }
  return SchemaNode::keywords(std::move(entries), std::move(annotations), context.location,
                              absolute_path_of(context));
}

namespace {

std::expected<Validator, BoxedValidationError> build_with(const ValidationOptions& options,
                                                          const json::Value& schema, Draft draft,
                                                          const referencing::Registry& registry,
                                                          CompileCaches& caches);

}  // namespace

std::expected<Validator, BoxedValidationError> build_validator(
    const ValidationOptions& options, const json::Value& schema, Draft draft,
    const referencing::Registry& registry) {
  CompileCaches caches;
  return build_with(options, schema, draft, registry, caches);
}

std::expected<Validator, BoxedValidationError> build_validator(
    const ValidationOptions& options, const json::Value& schema, Draft draft,
    const referencing::Registry& registry, CompileCaches& caches,
    std::vector<std::string>* clashes) {
  auto built = build_with(options, schema, draft, registry, caches.edition_for(registry, clashes));
  if (!built) caches.drop_first_held();
  return built;
}

namespace {

std::expected<Validator, BoxedValidationError> build_with(const ValidationOptions& options,
                                                          const json::Value& schema, Draft draft,
                                                          const referencing::Registry& registry,
                                                          CompileCaches& caches) {
  std::string_view base_text = referencing::kDefaultBaseUri;
  if (options.base_uri) {
    base_text = *options.base_uri;
  } else if (auto id = referencing::draft_id_of(draft, schema)) {
    base_text = without_trailing_hashes(*id);
  }
  auto base = referencing::parse_uri_against_default_base(base_text);
  if (!base) return std::unexpected(referencing_error(std::move(base.error())));
  if (!registry.resource_by_uri(base->text())) {
    const std::string missing(base->text());
    auto abort_missing = [&] {
      throw_internal_error(fmt::format("generated registry is missing root URI '{}'", missing));
    };
    if (!base->has_fragment() || !base->fragment().empty()) abort_missing();
    auto shortened = referencing::parse_uri_against_default_base(base->text_without_fragment());
    if (!shortened || !registry.resource_by_uri(shortened->text())) abort_missing();
    base = std::move(shortened);
  }

  const CompileContext root(options, referencing::Resolver(registry, referencing::SharedUri(*base)),
                            registry.find_vocabularies(draft, schema), Location(), Location(),
                            caches, draft);
  caches.begin_build();
  auto node = compile_subschema(root, schema, draft);
  caches.end_build(!node);
  if (caches.pending_mismatch) {
    // A target under way served a scope that resolves what it reads otherwise: nothing this
    // build made is kept, and it is made again with such targets compiled for each scope.
    caches.forget_build();
    CompileCaches strict;
    strict.strict_pending = true;
    return build_with(options, schema, draft, registry, strict);
  }
  if (caches.reused_earlier) {
    // A node an earlier build compiled stands for a walk this one did not make: a build
    // alone names the place where the nesting exceeds the bound. A node whose cycle that
    // build entered elsewhere has the shape that entry gave it; the records of what it
    // reached tell how deep this build alone would go, and a build alone may meet the bound
    // inside it before the failure this build met first.
    const bool differs = node ? caches.reused_open() && caches.alone_exceeds_bound()
                              : caches.reused_open() || is_nesting_error(*node.error());
    if (differs) return build_validator(options, schema, draft, registry);
  }
  if (!node) return std::unexpected(ValidationError::into_owned(std::move(node.error())));
  return Validator(std::move(*node), options.draft.value_or(Draft::Draft202012),
                   caches.weakly_held);
}

}  // namespace

std::expected<SchemaNode, BoxedValidationError> compile_subschema(const CompileContext& context,
                                                                  const json::Value& schema,
                                                                  Draft draft) {
  auto resolver = context.resolver.in_subresource(schema, draft);
  if (!resolver) return std::unexpected(referencing_error(std::move(resolver.error())));
  const CompileContext child(*context.config, std::move(*resolver), context.vocabularies,
                             context.location, context.resource_base, *context.caches, draft);
  return compile_schema_node(child, schema);
}

BoxedValidationError nesting_error(const Location& location, const json::Value& schema) {
  return std::make_unique<ValidationError>(
      EvaluationPath(),
      Kind::Custom{"$ref", fmt::format("Schema nesting exceeds {} levels", kMaxSchemaDepth)},
      ErrorInstance::borrowed(schema), Location(), location);
}

namespace {

// What a node's compile keeps while its value compiles. Entering and leaving are kept out of
// line so that, on a chain of references, each link's frame holds little more than this.
struct NodeEntry {
  std::optional<CompiledNodeKey> key;
  std::shared_ptr<PendingCell> cell;
  std::shared_ptr<PendingReads> pending_reads;
  WalkRecord* record = nullptr;
  std::size_t depth = 0;
  std::size_t links_mark = 0;
  std::size_t steps_start = 0;
  bool entered_alone = false;
  bool inside_target = false;
};

// A node already known, or the failure that ends it before its value compiles; otherwise
// none, with the node entered.
[[gnu::noinline]] std::optional<std::expected<SchemaNode, BoxedValidationError>> enter_node(
    const CompileContext& context, const json::Value& schema, const TargetRequest* target,
    NodeEntry& entry) {
  CompileCaches& caches = *context.caches;
  entry.key.emplace(CompiledNodeKey{context.node_key(), schema_identity(schema)});
  {
    // A node's pending cell is set only as the node enters this cache, so a set cell is
    // always found here first.
    for (const auto* cache : {&caches.nodes, &caches.build_nodes}) {
      auto nodes = cache->borrow();
      if (nodes->empty()) continue;
      auto found = nodes->find(*entry.key);
      if (found != nodes->end()) {
        if (!caches.take(found->second, target != nullptr)) {
          return std::unexpected(nesting_error(context.location, schema));
        }
        return found->second.node;
      }
    }
  }
  // The node would stand one level below the bound: its chain from the root is too long.
  if (caches.compiling.size() >= kMaxSchemaDepth) {
    return std::unexpected(nesting_error(context.location, schema));
  }

  // A load called off ends its compile at the next node it would build; the failure unwinds
  // the caches like any other, so they hold only finished nodes.
  if (http::cancelled()) return std::unexpected(called_off_error());

  entry.depth = caches.compiling.size();
  entry.entered_alone =
      target && caches.open_reads.empty() && caches.finished == 0 && !caches.reused_earlier;
  if (entry.entered_alone) {
    auto failed = caches.failed_alone.find(target->key);
    if (failed != caches.failed_alone.end()) {
      for (const FailedAlone& alone : failed->second) {
        if (alone.depth == entry.depth &&
            targets_resolve_alike(context, target->key, alone.reads, alone.scope, target->scope)) {
          return std::unexpected(nesting_error(alone.location, schema));
        }
      }
    }
  }

  // Only references can come back to a node still being compiled, and only by target.
  // A target's record exists from the start, for the references that come back to it.
  entry.inside_target = !caches.open_reads.empty();
  entry.links_mark = caches.weak_links;
  if (target) {
    entry.cell = std::make_shared<PendingCell>();
    entry.pending_reads = std::make_shared<PendingReads>();
    entry.pending_reads->open_at = caches.open_reads.size();
    caches.open_reads.push_back(CompileCaches::OpenReads{entry.pending_reads, nullptr});
    entry.record = &caches.records.emplace_back();
    (*caches.pending_by_target.borrow_mut())[target->key].push_back(PendingTargetEntry{
        entry.cell, entry.record, entry.pending_reads, target->scope, context.base_uri()});
  }
  caches.compiling.push_back(0);
  caches.reading.emplace_back();
  entry.steps_start = caches.steps.size();
  return std::nullopt;
}

// The target's compile under way, the innermost of its key, ends.
void leave_pending(CompileCaches& caches, const TargetKey& key) {
  auto pending = caches.pending_by_target.borrow_mut();
  auto found = pending->find(key);
  found->second.pop_back();
  if (found->second.empty()) pending->erase(found);
}

// Ends an entered node with its compiled value: caches it, or unwinds what entering set.
[[gnu::noinline]] std::expected<SchemaNode, BoxedValidationError> leave_node(
    const CompileContext& context, const TargetRequest* target, NodeEntry& entry,
    std::expected<SchemaNode, BoxedValidationError> node) {
  CompileCaches& caches = *context.caches;
  const std::uint32_t height = caches.compiling.back() + 1;
  caches.compiling.pop_back();
  const SharedScopeReads reads =
      caches.end_reads(target ? target->reads : nullptr, entry.pending_reads.get());
  if (target) caches.open_reads.pop_back();
  // A failed compile read what led it to fail.
  caches.add_reads(reads);
  if (!node) {
    caches.steps.resize(entry.steps_start);
    // Whatever refers to the cell is not self-contained, so it ends with this build.
    if (target) {
      leave_pending(caches, target->key);
      caches.pending_checks.erase(entry.pending_reads.get());
    }
    if (entry.entered_alone && !caches.reused_earlier && is_nesting_error(*node.error())) {
      caches.failed_alone[target->key].push_back(
          FailedAlone{target->scope, reads, entry.depth, node.error()->schema_location});
    }
    return std::unexpected(std::move(node.error()));
  }
  ++caches.finished;

  // A node that refers back to one under way around it, or holds one that does, has the
  // shape the walk gave it from where it entered the cycle.
  WalkRecord* record = entry.record;
  const bool self_contained = caches.weak_links == entry.links_mark;
  if (self_contained) {
    record = nullptr;
  } else {
    if (record == nullptr) record = &caches.records.emplace_back();
    record->steps.assign(caches.steps.begin() + static_cast<std::ptrdiff_t>(entry.steps_start),
                         caches.steps.end());
  }
  caches.steps.resize(entry.steps_start);
  CachedNode cached{*node, height, caches.build, self_contained, record, reads};
  if (target || !entry.inside_target) {
    if (!self_contained) caches.open_nodes.push_back(*entry.key);
    caches.nodes.borrow_mut()->insert_or_assign(std::move(*entry.key), cached);
  } else {
    caches.build_nodes.borrow_mut()->insert_or_assign(std::move(*entry.key), cached);
  }
  if (target) {
    entry.cell->initialize(*node);
    entry.pending_reads->reads = reads;
    entry.pending_reads->known = true;
    leave_pending(caches, target->key);
    settle_pending_checks(context, *entry.pending_reads);
    // References that hold the cell reach the node without holding it.
    if (entry.cell.use_count() > 1) caches.hold_weakly_referred(node->shared_inner());
    (*caches.targets.borrow_mut())[target->key].push_back(
        TargetVariant{target->scope, std::move(cached)});
  }
  caches.report_height(height);
  caches.add_step(WalkStep{record, height, target != nullptr});
  return node;
}

}  // namespace

std::expected<SchemaNode, BoxedValidationError> compile_schema_node(const CompileContext& context,
                                                                    const json::Value& schema,
                                                                    const TargetRequest* target) {
  NodeEntry entry;
  if (auto known = enter_node(context, schema, target, entry)) return std::move(*known);
  return leave_node(context, target, entry, compile_value(context, schema));
}

}  // namespace palomint::jsonschema
