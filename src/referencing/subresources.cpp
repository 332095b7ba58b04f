/*
 * Walks a schema document's subschemas keyword by keyword to build a registry's index. A sorted
 * per-draft table tells subresources_of_keyword which members hold subschemas and how, and
 * for_each_subresource feeds them to walk_subresources. That walk resolves each identifier against
 * the current base, indexes the resources and anchors it finds, and hands "$ref" and "$schema" to
 * record_object_references. Local references become fragment targets found by JSON pointer, while
 * others are resolved into external references, all written into the shared BuildState. Recursion
 * stops at kMaxWalkDepth, and walk_subresources_fully then drains the deferred values.
 */
#include "referencing/subresources.h"

#include <algorithm>
#include <array>
#include <string>

#include "referencing/anchors.h"
#include "referencing/pointer.h"

namespace palomint::referencing {

namespace {

// How a keyword holds subschemas in one draft; the value's type settles the rest.
enum class Rule : std::uint8_t { None, Single, SingleObject, Array, Map, Items, Dependencies };

// One row of the keyword table: by_draft[column] says how `name` holds subschemas in that draft's
// column, with None where the draft has no such keyword.
struct KeywordRules {
  std::string_view name;
  // Drafts 4, 6, 7, 2019-09, then 2020-12 (which Unknown shares).
  std::array<Rule, 5> by_draft;
};

// One-letter aliases keep the table rows short; SingleObject, Items and Dependencies are spelled
// out.
constexpr Rule N = Rule::None;
constexpr Rule S = Rule::Single;
constexpr Rule A = Rule::Array;
constexpr Rule M = Rule::Map;

// In byte order of the names, for binary search.
constexpr std::array<KeywordRules, 22> kKeywords = {{
    {"$defs", {M, N, N, M, M}},
    {"additionalItems", {Rule::SingleObject, S, S, S, N}},
    {"additionalProperties", {Rule::SingleObject, S, S, S, S}},
    {"allOf", {A, A, A, A, A}},
    {"anyOf", {A, A, A, A, A}},
    {"contains", {S, S, S, S, S}},
    {"contentSchema", {S, N, N, S, S}},
    {"definitions", {M, M, M, M, M}},
    {"dependencies",
     {Rule::Dependencies, Rule::Dependencies, Rule::Dependencies, Rule::Dependencies, N}},
    {"dependentSchemas", {M, N, N, M, M}},
    {"else", {S, N, S, S, S}},
    {"if", {S, N, S, S, S}},
    {"items", {Rule::Items, Rule::Items, Rule::Items, Rule::Items, S}},
    {"not", {S, S, S, S, S}},
    {"oneOf", {A, A, A, A, A}},
    {"patternProperties", {M, M, M, M, M}},
    {"prefixItems", {A, N, N, N, A}},
    {"properties", {M, M, M, M, M}},
    {"propertyNames", {S, S, S, S, S}},
    {"then", {S, N, S, S, S}},
    {"unevaluatedItems", {S, N, N, S, S}},
    {"unevaluatedProperties", {S, N, N, S, S}},
}};
// lower_bound in subresources_of_keyword needs this order, so a row added out of byte order fails
// the build here rather than making lookups miss.
static_assert(std::ranges::is_sorted(kKeywords, {}, &KeywordRules::name));

// A subschema with a string "$schema" is walked under the draft that URI names, such as a draft-7
// child inside a 2020-12 document; any other child inherits `current`.
Draft child_draft(const json::Value& child, Draft current) {
  const json::Value* schema = child.find("$schema");
  return schema != nullptr && schema->is_string() ? draft_from_schema_uri(schema->as_string())
                                                  : current;
}

std::optional<std::string_view> string_member(const json::Value& object, std::string_view name) {
  const json::Value* member = object.find(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

// True for the meta-schema URIs themselves, and for any reference made under a base that starts
// with the https meta-schema prefix.
bool is_meta_schema_reference(std::string_view text, const SharedUri& base) {
  return text.starts_with(kMetaSchemaHttpsPrefix) || text.starts_with(kMetaSchemaHttpPrefix) ||
         base.text().starts_with(kMetaSchemaHttpsPrefix);
}

// A reference to another document, resolved against the base. Under a base with a
// fragment, only the part before the reference's own '#' is resolved (against the base
// without fragment) and the reference's fragment is put back, encoded where needed.
[[nodiscard]] std::expected<Uri, ReferencingError> resolve_external(ReferenceScope& scope,
                                                                    const SharedUri& base,
                                                                    std::string_view text) {
  // Without a fragment, the base resolves the whole text directly and the cache keeps the result.
  if (!base->has_fragment()) {
    auto resolved = scope.cache.resolve_unlocked(*base, text);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return **resolved;
  }
  const Uri base_without_fragment = base->without_fragment();
  const std::size_t hash = text.find('#');
  auto resolved = scope.cache.resolve_unlocked(base_without_fragment, text.substr(0, hash));
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  if (hash == std::string_view::npos) return **resolved;
  std::string_view fragment = text.substr(hash + 1);
  if (is_valid_fragment(fragment)) return (*resolved)->with_fragment(fragment);
  // The shared buffer is reused across calls, so it is cleared first; with_fragment copies it into
  // a new Uri text before any later use.
  scope.state.buffer.clear();
  percent_encode_fragment(fragment, scope.state.buffer);
  return (*resolved)->with_fragment(scope.state.buffer);
}

[[nodiscard]] std::expected<void, ReferencingError> record_reference(ReferenceScope& scope,
                                                                     const SharedUri& base,
                                                                     std::string_view text,
                                                                     bool from_schema) {
  // Meta-schema references are never resolved or stored; only one coming from "$ref" raises
  // meta_schema_referenced.
  if (is_meta_schema_reference(text, base)) {
    if (!from_schema) scope.state.meta_schema_referenced = true;
    return {};
  }
  // A bare "#" names the document root and produces nothing.
  if (text == "#") return {};
  if (text.starts_with('#')) {
    // Returns early when insert reports this (base, text) pair as already present, so each local
    // reference yields at most one target.
    if (!scope.local_references_seen.insert(base, text)) return {};
    // All leading '#' characters are dropped, so "##/a" gives pointer "/a", and a text made only
    // of '#' characters gives an empty pointer.
    std::string_view pointer = text.substr(text.find_first_not_of('#') == std::string_view::npos
                                               ? text.size()
                                               : text.find_first_not_of('#'));
    // The pointer is looked up in the document root whatever `base` is, and a pointer that finds
    // nothing is dropped without error.
    if (const json::Value* target = pointer_lookup(scope.root, pointer)) {
      scope.state.fragment_targets.push_back(
          FragmentTarget{std::string(pointer), scope.document_uri, target});
    }
    return {};
  }
  // Anything else is a URI to another resource, and a resolution failure ends the walk with that
  // error.
  auto resolved = resolve_external(scope, base, text);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  scope.state.external_references.insert(
      ExternalReference{std::string(text), std::move(*resolved), from_schema});
  return {};
}

}  // namespace

// Under drafts 4 to 7, {"$id": "#foo"} gives has_anchor true and no id, while {"$id": "x.json",
// "$ref": "#/a"} gives no id because "$ref" stands beside it. Later drafts take "$id" as it is.
IdentityKeywords scan_identity_keywords(const json::Value& object, Draft draft) noexcept {
  IdentityKeywords ids;
  ids.ref = string_member(object, "$ref");
  ids.schema = string_member(object, "$schema");
  if (draft <= Draft::Draft7) {
    auto id = string_member(object, draft == Draft::Draft4 ? "id" : "$id");
    ids.has_anchor = id && id->starts_with('#');
    if (id && !ids.has_anchor && !ids.ref) ids.id = id;
    return ids;
  }
  ids.id = string_member(object, "$id");
  ids.has_anchor = string_member(object, "$anchor").has_value() ||
                   (draft >= Draft::Draft202012 && string_member(object, "$dynamicAnchor"));
  return ids;
}

std::expected<ResolvedId, ReferencingError> resolve_id_against_base(const SharedUri& base,
                                                                    std::string_view id,
                                                                    UriSet& known_uris,
                                                                    UriCache& cache) {
  // An id starting with '#' leaves the base in place with changed false; only the known_uris
  // insertion follows.
  ResolvedId result{base, false};
  if (!id.starts_with('#')) {
    if (id.ends_with('#')) id.remove_suffix(1);
    auto resolved = cache.resolve_unlocked(*base, id);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The comparison is of normalized texts, so an id that normalizes to the base's own text
    // counts as unchanged.
    result.changed = resolved->text() != base.text();
    result.uri = std::move(*resolved);
  }
  uri_set_insert(known_uris, *result.uri);
  return result;
}

SubresourceKind subresources_of_keyword(Draft draft, std::string_view name,
                                        const json::Value& value) noexcept {
  // Binary search over the sorted table; names not in it hold no subschemas.
  auto it = std::ranges::lower_bound(kKeywords, name, {}, &KeywordRules::name);
  if (it == kKeywords.end() || it->name != name) return SubresourceKind::NotSubresource;
  // The column is the draft's enum value clamped to 4, so 2020-12 and anything after it read the
  // last column. There "items" is Single, while under draft 7 it is ArrayElements for an array and
  // Single otherwise.
  const std::size_t column = std::min<std::size_t>(static_cast<std::size_t>(draft), 4);
  switch (it->by_draft[column]) {
    case Rule::Single:
      return SubresourceKind::Single;
    // Only an object value is a subschema here; a value of any other type is skipped.
    case Rule::SingleObject:
      return value.is_object() ? SubresourceKind::Single : SubresourceKind::NotSubresource;
    case Rule::Array:
      return value.is_array() ? SubresourceKind::ArrayElements : SubresourceKind::NotSubresource;
    case Rule::Map:
      return value.is_object() ? SubresourceKind::MapValues : SubresourceKind::NotSubresource;
    case Rule::Items:
      return value.is_array() ? SubresourceKind::ArrayElements : SubresourceKind::Single;
    // Members of the value that are not objects are later skipped by for_each_subresource.
    case Rule::Dependencies:
      return value.is_object() ? SubresourceKind::MapObjectValues : SubresourceKind::NotSubresource;
    case Rule::None:
      break;
  }
  return SubresourceKind::NotSubresource;
}

std::expected<void, ReferencingError> record_object_references(
    ReferenceScope& scope, const SharedUri& base, std::optional<std::string_view> ref,
    std::optional<std::string_view> schema) {
  // "$ref" is recorded before "$schema", and its error returns at once, so a failing "$ref" leaves
  // "$schema" unrecorded.
  if (ref) {
    if (auto ok = record_reference(scope, base, *ref, false); !ok) return ok;
  }
  if (schema) return record_reference(scope, base, *schema, true);
  return {};
}

std::expected<void, ReferencingError> walk_subresources(WalkContext& context, const SharedUri& base,
                                                        const json::Value& value, Draft draft,
                                                        bool is_root, int depth) {
  // Non-objects such as booleans have no keywords to walk and succeed at once.
  if (!value.is_object()) return {};
  ReferenceScope& scope = context.scope;
  RegistryIndex& index = scope.state.index;
  const IdentityKeywords ids = scan_identity_keywords(value, draft);

  std::optional<SharedUri> own_base;
  if (ids.id) {
    auto resolved = resolve_id_against_base(base, *ids.id, context.known_uris, scope.cache);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    // The document itself was indexed when it was stored.
    if (!is_root || resolved->uri.text() != scope.document_uri.text()) {
      index_resource(index, resolved->uri, draft, resolved->changed, value);
    }
    own_base = std::move(resolved->uri);
  } else if (!is_root && ids.has_anchor) {
    index_resource(index, base, draft, false, value);
  }
  // This object's references and its children resolve against its own id when it has one.
  const SharedUri& current = own_base ? *own_base : base;

  // The visit is keyed by value, current base and draft; the reference step below runs only when
  // this insertion returns false.
  const bool seen =
      visited_subresource_insert(scope.state.visited_subresources, value, current, draft);
  if (!seen && (ids.ref || ids.schema)) {
    if (auto ok = record_object_references(scope, current, ids.ref, ids.schema); !ok) return ok;
  }

  // Default-constructed to success, so a value with no subschemas returns success.
  std::expected<void, ReferencingError> result;
  for_each_subresource(draft, value, [&](const SubresourceChild& child) {
    const Draft draft_of_child = child_draft(child.value, draft);
    // A child that would sit deeper than kMaxWalkDepth (128 or more) is pushed onto
    // context.deferred with its base and draft, keeping a pointer into the document, which must
    // outlive the walk.
    if (depth + 1 <= kMaxWalkDepth) {
      result = walk_subresources(context, current, child.value, draft_of_child, false, depth + 1);
      // Returning false stops for_each_subresource at the first error and leaves that error in
      // result.
      return result.has_value();
    }
    context.deferred.push_back(DeferredWalk{current, &child.value, draft_of_child});
    return true;
  });
  return result;
}

std::expected<void, ReferencingError> walk_subresources_fully(WalkContext& context,
                                                              const SharedUri& base,
                                                              const json::Value& value, Draft draft,
                                                              bool is_root) {
  if (auto ok = walk_subresources(context, base, value, draft, is_root, 0); !ok) return ok;
  while (!context.deferred.empty()) {
    // Moved out before pop_back destroys it. The last deferred value is walked first, and any deep
    // children it appends are drained by this same loop.
    DeferredWalk next = std::move(context.deferred.back());
    context.deferred.pop_back();
    // Each deferred value starts again at depth 0 and is never treated as the root.
    if (auto ok = walk_subresources(context, next.base, *next.value, next.draft, false, 0); !ok) {
      return ok;
    }
  }
  return {};
}

}  // namespace palomint::referencing
