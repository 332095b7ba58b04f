// The keyword walk of a registry build: identifiers make resources, anchors are indexed,
// and "$ref" and "$schema" are noted as local fragment targets or external references.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "referencing/draft.h"
#include "referencing/error.h"
#include "referencing/records.h"
#include "referencing/uri.h"

namespace palomint::referencing {

// Levels walked by recursion below a started value; deeper ones go to a work list.
inline constexpr int kMaxWalkDepth = 127;

struct IdentityKeywords {
  std::optional<std::string_view> id;  // the identifier that changes the base
  std::optional<std::string_view> ref;
  std::optional<std::string_view> schema;
  bool has_anchor = false;
};

// Drafts 4 to 7: "id" / "$id" unless it starts with '#' (then an anchor) or a string "$ref"
// stands beside it. From 2019-09 on: any string "$id".
IdentityKeywords scan_identity_keywords(const json::Value& object, Draft draft) noexcept;

struct ResolvedId {
  SharedUri uri;
  bool changed;  // the text differs from the base's
};

// An id starting with '#' keeps the base; any other loses one trailing '#' and is resolved
// against it. Either way the result joins `known_uris`.
[[nodiscard]] std::expected<ResolvedId, ReferencingError> resolve_id_against_base(
    const SharedUri& base, std::string_view id, UriSet& known_uris, UriCache& cache);

enum class SubresourceKind : std::uint8_t {
  Single,           // the member's value
  ArrayElements,    // each element of an array value
  MapValues,        // each member value of an object value
  MapObjectValues,  // each member value of an object value that is itself an object
  NotSubresource,
};

// How a member of a schema object of the draft holds subschemas.
SubresourceKind subresources_of_keyword(Draft draft, std::string_view name,
                                        const json::Value& value) noexcept;

struct SubresourceChild {
  std::string_view keyword;
  SubresourceKind kind;
  std::uint64_t index;    // ArrayElements
  std::string_view name;  // MapValues, MapObjectValues
  const json::Value& value;
};

// Calls `f` with every subschema of the object's subresource keywords, members in name
// order, array elements in order; stops when `f` returns false. False when stopped.
template <typename F>
bool for_each_subresource(Draft draft, const json::Value& object, F&& f) {
  for (const json::Member& member : object.members()) {
    const std::string_view keyword = member.name();
    const SubresourceKind kind = subresources_of_keyword(draft, keyword, member.value);
    switch (kind) {
      case SubresourceKind::Single:
        if (!f(SubresourceChild{keyword, kind, 0, {}, member.value})) return false;
        break;
      case SubresourceKind::ArrayElements: {
        std::uint64_t i = 0;
        for (const json::Value& item : member.value.items()) {
          if (!f(SubresourceChild{keyword, kind, i++, {}, item})) return false;
        }
        break;
      }
      case SubresourceKind::MapValues:
      case SubresourceKind::MapObjectValues:
        for (const json::Member& inner : member.value.members()) {
          if (kind == SubresourceKind::MapObjectValues && !inner.value.is_object()) continue;
          if (!f(SubresourceChild{keyword, kind, 0, inner.name(), inner.value})) return false;
        }
        break;
      case SubresourceKind::NotSubresource:
        break;
    }
  }
  return true;
}

// What the reference step needs of the document being walked.
struct ReferenceScope {
  BuildState& state;
  UriCache& cache;
  LocalReferencesSeen& local_references_seen;
  const json::Value& root;
  const SharedUri& document_uri;
};

// A subschema nested too deep to be walked by recursion, walked later at depth 0.
struct DeferredWalk {
  SharedUri base;
  const json::Value* value;
  Draft draft;
};

struct WalkContext {
  ReferenceScope scope;
  UriSet& known_uris;
  std::vector<DeferredWalk>& deferred;
};

// Notes "$ref" and then "$schema": meta-schema URIs only set the flag (for "$ref"), local
// references become fragment targets once per (base, text), others external references.
[[nodiscard]] std::expected<void, ReferencingError> record_object_references(
    ReferenceScope& scope, const SharedUri& base, std::optional<std::string_view> ref,
    std::optional<std::string_view> schema);

// The walk of one value of a borrowed document, `depth` levels below where it started;
// values more than kMaxWalkDepth levels down are appended to `context.deferred`.
[[nodiscard]] std::expected<void, ReferencingError> walk_subresources(WalkContext& context,
                                                                      const SharedUri& base,
                                                                      const json::Value& value,
                                                                      Draft draft, bool is_root,
                                                                      int depth);

// walk_subresources from depth 0, then the deferred values, last deferred first.
[[nodiscard]] std::expected<void, ReferencingError> walk_subresources_fully(
    WalkContext& context, const SharedUri& base, const json::Value& value, Draft draft,
    bool is_root);

}  // namespace palomint::referencing
