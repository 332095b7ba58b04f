/*
 * Answers lookups over a finished registry without fetching anything. Resolver::lookup splits a
 * reference into a URI part, resolved against the base, and a fragment, then returns the whole
 * document, the end of a JSON Pointer walk, or an anchor's value. Every result carries a new
 * Resolver from evolve, which pushes the old base onto an immutable DynamicScope list shared
 * between resolvers. Pointer walks and dynamic anchors use per-draft keyword tables and
 * in_subresource, so a value with its own identifier is compiled under that identifier. Registry
 * lookups try this registry, then each parent, and the first match wins.
 */
#include "referencing/resolver.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "json/never_destroyed.h"
#include "json/percent.h"
#include "json/utf8.h"
#include "referencing/pointer.h"
#include "referencing/vocabulary.h"

namespace palomint::referencing {

// One link of the scope list. Several scopes may share a tail, so nodes are only held through
// shared_ptr and are never copied.
struct DynamicScope::Node {
  SharedUri uri;
  std::shared_ptr<Node> next;

  Node(SharedUri u, std::shared_ptr<Node> n) : uri(std::move(u)), next(std::move(n)) {}
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  // Releases a long tail node by node instead of one nested destructor per node.
  ~Node() {
    // Taking next first leaves this node's own member empty. The loop frees each node whose only
    // owner is the loop and stops at a node that another scope still holds.
    std::shared_ptr<Node> tail = std::move(next);
    while (tail != nullptr && tail.use_count() == 1) tail = std::move(tail->next);
  }
};

// Leaves this scope unchanged: the new node points at the current head, so both scopes share every
// older entry.
DynamicScope DynamicScope::push(SharedUri uri) const {
  return DynamicScope(std::make_shared<Node>(std::move(uri), head_));
}

// Null for an empty scope.
const SharedUri* DynamicScope::front() const noexcept {
  return head_ != nullptr ? &head_->uri : nullptr;
}

DynamicScope::iterator::reference DynamicScope::iterator::operator*() const noexcept {
  return node_->uri;
}

// The last node's next is null, which compares equal to end().
DynamicScope::iterator& DynamicScope::iterator::operator++() noexcept {
  node_ = node_->next.get();
  return *this;
}

namespace {

// The reason lookup gives when no stored document matches a target URI.
constexpr std::string_view kNotFetching =
    "Retrieving external resources is not supported once the registry is populated";

// Strips every trailing '#': "a.json##" becomes "a.json", and "#" becomes empty.
std::string_view without_trailing_hashes(std::string_view text) {
  while (text.ends_with('#')) text.remove_suffix(1);
  return text;
}

// Counts the bytes before the first sequence that utf8_sequence_length rejects by returning 0. The
// count is the offset reported in the decode error.
std::size_t valid_utf8_prefix(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = json::utf8_sequence_length(bytes.substr(at));
    if (length == 0) break;
    at += length;
  }
  return at;
}

// An array index as the pointer walk reads it: one leading '+' allowed, leading zeros
// accepted, 64 bits at most.
[[nodiscard]] std::expected<std::uint64_t, ArrayIndexFailure> parse_array_index(
    std::string_view token) {
  if (token.empty()) return std::unexpected(ArrayIndexFailure::Empty);
  // A lone "+" is reported as InvalidDigit, not as Empty.
  if (token[0] == '+') token.remove_prefix(1);
  if (token.empty()) return std::unexpected(ArrayIndexFailure::InvalidDigit);
  std::uint64_t value = 0;
  bool overflow = false;
  for (char c : token) {
    if (c < '0' || c > '9') return std::unexpected(ArrayIndexFailure::InvalidDigit);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Flags when value * 10 + digit would pass 2^64 - 1 but keeps scanning, so a later non-digit
    // still gives InvalidDigit. For "18446744073709551615" the last step compares
    // 1844674407370955161 with (2^64 - 1 - 5) / 10, which is equal, so it passes. With a final 6
    // the bound is 1844674407370955160, and the result is Overflow.
    if (value > (UINT64_MAX - digit) / 10) overflow = true;
    value = value * 10 + digit;
  }
  if (overflow) return std::unexpected(ArrayIndexFailure::Overflow);
  return value;
}

// One step of a pointer walk. The key stays empty for array steps.
struct PointerStep {
  bool is_index;
  std::string key;
};

// For each table row: keywords whose value is itself a schema (in_place), and keywords whose value
// holds schemas under a name or an index (containers).
struct ScopeKeywords {
  std::vector<std::string_view> in_place;
  std::vector<std::string_view> containers;
};

// Built once on the first call and never destroyed.
const ScopeKeywords& scope_keywords(Draft draft) {
  static const NeverDestroyed<std::array<ScopeKeywords, 5>> kByDraft([] {
    const std::vector<std::string_view> containers4 = {
        "allOf", "anyOf", "oneOf", "definitions", "patternProperties", "properties"};
    std::array<ScopeKeywords, 5> table;
    table[0] = {{"additionalItems", "additionalProperties", "not"}, containers4};
    table[1] = {{"additionalItems", "additionalProperties", "contains", "not", "propertyNames"},
                containers4};
    table[2] = {{"additionalItems", "additionalProperties", "contains", "else", "if", "not",
                 "propertyNames", "then"},
                containers4};
    table[3] = {{"additionalItems", "additionalProperties", "contains", "contentSchema", "else",
                 "if", "not", "propertyNames", "then", "unevaluatedItems", "unevaluatedProperties"},
                {"allOf", "anyOf", "oneOf", "$defs", "definitions", "dependentSchemas",
                 "patternProperties", "properties"}};
    table[4] = {{"additionalProperties", "contains", "contentSchema", "else", "if", "items", "not",
                 "propertyNames", "then", "unevaluatedItems", "unevaluatedProperties"},
                {"$defs", "allOf", "anyOf", "definitions", "dependentSchemas", "oneOf",
                 "patternProperties", "prefixItems", "properties"}};
    return table;
  }());
  // Any draft whose numeric value is 4 or more uses the last row.
  return (*kByDraft)[std::min<std::size_t>(static_cast<std::size_t>(draft), 4)];
}

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::ranges::find(names, name) != names.end();
}

// Whether the value reached through `steps` (since the base last changed) is a schema that
// may carry an identifier of its own.
bool enters_subresource(const std::vector<PointerStep>& steps, const json::Value& value,
                        Draft draft) {
  const ScopeKeywords& keywords = scope_keywords(draft);
  // Index steps are skipped here. A container's own name or index is consumed by the ++i below.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].is_index) continue;
    const std::string_view key = steps[i].key;
    // In these drafts, a step keyed items or dependencies ends the check with true when the value
    // reached is an object.
    if (draft <= Draft::Draft201909 && (key == "items" || key == "dependencies") &&
        value.is_object()) {
      return true;
    }
    // An in-place keyword's value is a schema, so the next step starts a new keyword.
    if (contains(keywords.in_place, key)) continue;
    if (!contains(keywords.containers, key)) return false;
    // A container as the last step names the container, not a schema. For example, ["properties"]
    // gives false, while ["properties", "foo"] and ["allOf", 0, "not"] give true.
    if (i + 1 == steps.size()) return false;
    ++i;
  }
  return true;
}

// A name holding '/' is reported as InvalidAnchor rather than NoSuchAnchor.
ReferencingError missing_anchor(std::string_view name) {
  if (name.find('/') != std::string_view::npos) {
    return ReferencingError::InvalidAnchor{std::string(name)};
  }
  return ReferencingError::NoSuchAnchor{std::string(name)};
}

// The URI under which Registry::anchor finds the anchor from `uri`: `uri` itself, or the
// identifier of the document stored there.
[[nodiscard]] std::expected<SharedUri, ReferencingError> anchor_owner_uri(const Registry& registry,
                                                                          const SharedUri& uri,
                                                                          std::string_view name) {
  // Follows Registry::anchor. When the anchor is not recorded directly under the URI, the stored
  // document's identifier is returned as the base. With no document or no identifier, the URI
  // itself is returned.
  if (registry.anchor_entry(uri.text(), name) != nullptr) return uri;
  std::optional<ResourceView> resource = registry.resource_by_uri(uri.text());
  std::optional<std::string_view> id;
  if (resource) id = draft_id_of(resource->draft, *resource->contents);
  if (!id) return uri;
  auto canonical = parse_uri_against_default_base(without_trailing_hashes(*id));
  if (!canonical) return std::unexpected(std::move(canonical.error()));
  return SharedUri(std::move(*canonical));
}

}  // namespace

// Matches the URI text exactly. An entry with null contents is passed over, and the parent is
// tried.
std::optional<ResourceView> Registry::resource_by_uri(std::string_view uri) const noexcept {
  for (const Registry* registry = this; registry != nullptr; registry = registry->parent_) {
    if (const ResourceEntry* entry = registry->index_.resources.find(uri)) {
      if (const json::Value* contents = entry->contents()) {
        return ResourceView{contents, entry->draft};
      }
    }
  }
  return std::nullopt;
}

// A URI that has anchors, but not this name, still lets the parents be searched.
const Anchor* Registry::anchor_entry(std::string_view uri, std::string_view name) const noexcept {
  for (const Registry* registry = this; registry != nullptr; registry = registry->parent_) {
    if (const AnchorNames* names = registry->index_.anchors.find(uri)) {
      if (const Anchor* anchor = names->find(name)) return anchor;
    }
  }
  return nullptr;
}

std::expected<const Anchor*, ReferencingError> Registry::anchor(std::string_view uri,
                                                                std::string_view name) const {
  if (const Anchor* found = anchor_entry(uri, name)) return found;
  // The second attempt finds anchors recorded under a document's declared identifier rather than
  // under the URI it was stored at.
  if (std::optional<ResourceView> resource = resource_by_uri(uri)) {
    if (auto id = draft_id_of(resource->draft, *resource->contents)) {
      auto canonical = parse_uri_against_default_base(without_trailing_hashes(*id));
      if (!canonical) return std::unexpected(std::move(canonical.error()));
      if (const Anchor* found = anchor_entry(canonical->text(), name)) return found;
    }
  }
  return std::unexpected(missing_anchor(name));
}

// A draft known from the schema itself decides. Otherwise the answer comes from the meta-schema
// named by "$schema", which must be stored in this registry or a parent.
VocabularySet Registry::find_vocabularies(Draft draft, const json::Value& schema) const {
  const Draft own = draft_for_value(draft, schema);
  if (own != Draft::Unknown) return default_vocabularies(own);
  // Every fallback below returns this full set.
  const VocabularySet all(0xff);
  const json::Value* schema_uri = schema.is_object() ? schema.find("$schema") : nullptr;
  if (schema_uri == nullptr || !schema_uri->is_string()) return all;
  auto uri = parse_uri_against_default_base(schema_uri->as_string());
  if (!uri) return all;
  std::optional<ResourceView> meta = resource_by_uri(uri->text_without_fragment());
  if (!meta || !meta->contents->is_object()) return all;
  const json::Value* id = meta->contents->find("$id");
  if (id == nullptr || !id->is_string()) return all;

  const std::string_view id_text = id->as_string();
  // Decided by the meta-schema's own "$id", not by the "$schema" text.
  if (id_text == "https://json-schema.org/draft/2019-09/schema") {
    return default_vocabularies(Draft::Draft201909);
  }
  static constexpr std::array<std::string_view, 5> kAllEight = {
      "https://json-schema.org/draft/2020-12/schema", "https://json-schema.org/schema",
      "https://json-schema.org/draft-04/schema", "https://json-schema.org/draft-06/schema",
      "https://json-schema.org/draft-07/schema"};
  if (std::ranges::find(kAllEight, id_text) != kAllEight.end()) return all;

  const json::Value* declared = meta->contents->find("$vocabulary");
  if (declared == nullptr || !declared->is_object()) return all;
  VocabularySet set;
  for (const json::Member& member : declared->members()) {
    // Members set to false or to a non-boolean are skipped. One unknown vocabulary URI set to true
    // discards the declaration and yields the full set. An object with no true member yields the
    // empty set.
    if (!member.value.is_bool() || !member.value.as_bool()) continue;
    auto vocabulary = vocabulary_from_uri(member.name());
    if (!vocabulary) return all;
    set.insert(std::move(*vocabulary));
  }
  return set;
}

VocabularySet Registry::find_vocabularies_for_base(const Uri& base, Draft draft,
                                                   const json::Value& contents) const {
  // A document stored under the base takes precedence over `contents`.
  std::optional<ResourceView> resource = resource_by_uri(base.text());
  return find_vocabularies(draft, resource ? *resource->contents : contents);
}

Resolver Resolver::evolve(const SharedUri& target) const {
  // The base is pushed unless it is empty. When the scope already has entries, it is also not
  // pushed for a target equal to the base. For example, base a.json, an empty scope and target
  // a.json still push, so the first frame is recorded.
  const bool push = !base_.text().empty() && (scope_.empty() || target != base_);
  return Resolver(registry_, target, push ? scope_.push(base_) : scope_);
}

std::expected<Resolver, ReferencingError> Resolver::in_subresource(const json::Value& value,
                                                                   Draft draft) const {
  std::optional<std::string_view> id = draft_id_of(draft, value);
  // With no identifier, the same resolver is returned. Otherwise the identifier, stripped of
  // trailing '#', is resolved against the base through the registry's cache, and the dynamic scope
  // is kept.
  if (!id) return *this;
  auto base = registry_->uri_cache().resolve_against(*base_, without_trailing_hashes(*id));
  if (!base) return std::unexpected(std::move(base.error()));
  return Resolver(registry_, std::move(*base), scope_);
}

std::expected<Resolved, ReferencingError> Resolver::lookup(std::string_view reference) const {
  SharedUri target = base_;
  std::string_view fragment;
  // A reference starting with '#' keeps the base as target. Otherwise the text before the first
  // '#' is resolved against the base.
  if (reference.starts_with('#')) {
    fragment = reference.substr(1);
  } else {
    const std::size_t hash = reference.find('#');
    std::string_view uri_part = reference.substr(0, hash);
    if (hash != std::string_view::npos) fragment = reference.substr(hash + 1);
    auto resolved = registry_->uri_cache().resolve_against(*base_, uri_part);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    target = std::move(*resolved);
  }

  // Only stored documents are reachable; a miss is reported as Unretrievable and is never
  // retrieved.
  std::optional<ResourceView> resource = registry_->resource_by_uri(target.text());
  if (!resource) {
    return std::unexpected(
        ReferencingError::Unretrievable{std::string(target.text()), std::string(kNotFetching)});
  }
  // An empty fragment, as in "#" or "b.json#", selects the whole document. Text after '/' is a
  // pointer; any other fragment is an anchor name.
  if (fragment.empty()) return Resolved{resource->contents, evolve(target), resource->draft};
  if (fragment.starts_with('/')) return walk_pointer(target, *resource, fragment);
  return find_anchor(target, fragment);
}

std::expected<Resolved, ReferencingError> Resolver::walk_pointer(const SharedUri& target,
                                                                 const ResourceView& resource,
                                                                 std::string_view pointer) const {
  Resolver resolver = evolve(target);
  const json::Value* value = resource.contents;
  // The leading '/' is dropped before percent-decoding. Invalid UTF-8 after decoding reports how
  // many leading bytes were valid.
  const std::string decoded = json::percent_decode(pointer.substr(1));
  if (!json::is_valid_utf8(decoded)) {
    return std::unexpected(ReferencingError::InvalidPercentEncoding{
        std::string(pointer), Utf8DecodeError{valid_utf8_prefix(decoded)}});
  }
  auto nowhere = [&] {
    return std::unexpected(ReferencingError::PointerToNowhere{std::string(pointer)});
  };

  std::vector<PointerStep> steps;
  std::string scratch;
  std::size_t start = 0;
  // Each pass takes one token up to the next '/'. An empty remainder is still a token, so "/"
  // looks up the empty key.
  for (;;) {
    const std::size_t slash = decoded.find('/', start);
    const std::string_view token = std::string_view(decoded).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    // Arrays take a numeric token. Any other value must be an object holding the unescaped name,
    // so a scalar before the last token gives PointerToNowhere.
    if (value->is_array()) {
      auto index = parse_array_index(token);
      if (!index) {
        return std::unexpected(ReferencingError::InvalidArrayIndex{
            std::string(pointer), std::string(token), index.error()});
      }
      // The bound is checked on the 64-bit index before narrowing, so only indexes below size()
      // reach the cast.
      if (*index >= value->items().size()) return nowhere();
      value = value->at(static_cast<std::size_t>(*index));
      steps.push_back(PointerStep{true, {}});
    } else {
      const std::string_view name = unescape_pointer_segment(token, scratch);
      const json::Value* member = value->is_object() ? value->find(name) : nullptr;
      if (member == nullptr) return nowhere();
      value = member;
      // The name is copied because it may point into scratch, which the next token reuses.
      steps.push_back(PointerStep{false, std::string(name)});
    }
    // Checked after every step, using the steps since the last base change. An identifier
    // therefore counts where a schema can stand, for example under properties/foo, but not on
    // properties itself.
    if (enters_subresource(steps, *value, resource.draft)) {
      auto next = resolver.in_subresource(*value, resource.draft);
      if (!next) return std::unexpected(std::move(next.error()));
      // A new base restarts the step list, because later checks are relative to the resource just
      // entered.
      if (next->base_ != resolver.base_) steps.clear();
      resolver = std::move(*next);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The draft stays that of the stored document, even after subresources were entered.
  return Resolved{value, std::move(resolver), resource.draft};
}

std::expected<Resolved, ReferencingError> Resolver::find_anchor(const SharedUri& target,
                                                                std::string_view name) const {
  // Tried under the target's exact URI, then under the identifier of the document stored there.
  auto anchor = registry_->anchor(target.text(), name);
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  const json::Value* contents = (*anchor)->resource.contents();
  // An anchor whose resource has no contents counts as missing.
  if (contents == nullptr) return std::unexpected(missing_anchor(name));
  Resolver resolver = evolve(target);
  // A plain anchor resolves under the target's base, without checking the anchored value for an
  // identifier.
  if ((*anchor)->kind == AnchorKind::Plain) {
    return Resolved{contents, std::move(resolver), (*anchor)->resource.draft};
  }

  // The outermost dynamic anchor of that name in the dynamic scope wins. Its schema is
  // compiled under the base of the resource declaring it, not under the target's.
  Draft draft = (*anchor)->resource.draft;
  const SharedUri* declaring = &target;
  // The scope is newest first and includes the base that evolve just pushed. Each later dynamic
  // match overwrites the earlier one, so the oldest match is kept.
  for (const SharedUri& uri : resolver.scope_) {
    auto outer = registry_->anchor(uri.text(), name);
    if (!outer) {
      // Absence under a scope entry is expected. Any other error, such as an identifier that fails
      // to parse, aborts the lookup.
      if (outer.error().kind() == ReferencingErrorKind::NoSuchAnchor) continue;
      return std::unexpected(std::move(outer.error()));
    }
    // Plain anchors with the same name in outer scopes are ignored.
    if ((*outer)->kind != AnchorKind::Dynamic) continue;
    if (const json::Value* outer_contents = (*outer)->resource.contents()) {
      contents = outer_contents;
      draft = (*outer)->resource.draft;
      declaring = &uri;
    }
  }
  if (declaring != &target) {
    auto base = anchor_owner_uri(*registry_, *declaring, name);
    if (!base) return std::unexpected(std::move(base.error()));
    resolver.base_ = std::move(*base);
  }
  // The chosen value's own identifier, if it has one, becomes the base.
  auto inner = resolver.in_subresource(*contents, draft);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return Resolved{contents, std::move(*inner), draft};
}

std::expected<Resolved, ReferencingError> Resolver::lookup_recursive_ref() const {
  // "#" resolves to the whole document at the current base.
  auto result = lookup("#");
  if (!result) return result;
  auto recursive_anchor = [](const json::Value& value) {
    const json::Value* flag = value.is_object() ? value.find("$recursiveAnchor") : nullptr;
    return flag != nullptr && flag->is_bool() && flag->as_bool();
  };
  if (!recursive_anchor(*result->contents)) return result;
  // Walks this resolver's scope newest first, replacing the result at each match. The outermost
  // entry of an unbroken run of flagged resources wins. The first entry without the flag stops the
  // search, and a lookup failure is returned as is.
  for (const SharedUri& uri : scope_) {
    auto outer = lookup(uri.text());
    if (!outer) return outer;
    if (!recursive_anchor(*outer->contents)) break;
    result = std::move(outer);
  }
  return result;
}

}  // namespace palomint::referencing
