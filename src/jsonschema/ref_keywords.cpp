#include "jsonschema/ref_keywords.h"

#include "json/never_destroyed.h"
#include "jsonschema/compiler.h"
#include "jsonschema/options.h"
#include "jsonschema/traced_once.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/internal_error.h"
#include "json/percent.h"
#include "json/utf8.h"
#include "referencing/pointer.h"

namespace palomint::jsonschema {

namespace {

using Kind = ValidationErrorKind;
using referencing::SharedUri;

[[nodiscard]] BoxedValidationError referencing_error(referencing::ReferencingError error) {
  return ValidationError::without_location(Kind::Referencing{std::move(error)});
}

// The keyword's location relative to the resource the context compiles, and its own.
struct KeywordLocations {
  Location relative;
  Location keyword;
};

KeywordLocations keyword_locations(const CompileContext& context, std::string_view keyword) {
  const std::string_view location = context.location.as_str();
  const std::string_view base = context.resource_base.as_str();
  if (!location.starts_with(base)) throw_internal_error("location must start with resource_base");
  Location at = context.location.join(keyword);
  if (base.empty()) return {at, at};
  return {Location(location.substr(base.size())).join(keyword), std::move(at)};
}

[[nodiscard]] std::expected<SharedUri, BoxedValidationError> resolve_text(
    const CompileContext& context, std::string_view text) {
  auto uri = context.resolver.registry().uri_cache().resolve_against(*context.base_uri(), text);
  if (!uri) return std::unexpected(referencing_error(std::move(uri.error())));
  return std::move(*uri);
}

// Whether the reference leads to the very location it stands at: such a reference needs no
// validator.
[[nodiscard]] std::expected<bool, BoxedValidationError> refers_to_itself(
    const CompileContext& context, const SharedUri& uri) {
  auto scratch = context.caches->scratch.borrow_mut();
  scratch->clear();
  scratch->push_back('#');
  referencing::percent_encode_fragment(context.location.as_str(), *scratch);
  const referencing::Uri& base = *context.base_uri();
  if (!base.has_fragment()) {
    // The encoded location is already in normal form, so the current-location URI is the
    // base, "#" and that text: no resolution needed.
    if (uri->text_without_fragment() != base.text()) return false;
    return uri->has_fragment() && uri->fragment() == std::string_view(*scratch).substr(1);
  }
  auto current = resolve_text(context, *scratch);
  if (!current) return std::unexpected(std::move(current.error()));
  return uri == *current;
}

Location fragment_location(const SharedUri& uri) {
  return uri->has_fragment() ? target_location_of(uri->fragment()) : Location();
}

template <typename Target>
BoxedValidator make_reference(Target target, KeywordLocations locations, Location target_location) {
  return std::make_unique<ReferenceKeywordValidator<Target>>(
      std::move(target), std::move(locations.relative), std::move(locations.keyword),
      std::move(target_location));
}

// What a base in a dynamic scope can change about the dynamic references resolved under it.
enum ScopeRole : std::uint8_t {
  kNoRole = 0,
  kDynamicAnchors = 1,  // a "$dynamicRef" may take one of its anchors
  kRecursive = 2,       // a "$recursiveRef" chain passes it
};

[[nodiscard]] bool declares_dynamic_anchor(const referencing::Registry& registry,
                                           std::string_view uri) {
  bool dynamic = false;
  for (const referencing::Registry* at = &registry; at != nullptr && !dynamic; at = at->parent()) {
    const referencing::AnchorNames* names = at->anchors().find(uri);
    if (names == nullptr) continue;
    names->for_each([&](const std::string&, const referencing::Anchor& anchor) {
      dynamic = dynamic || anchor.kind == referencing::AnchorKind::Dynamic;
    });
  }
  return dynamic;
}

// Read as the resolver reads a base: its anchors are found under its URI or under the
// identifier of the resource stored there, and a "$recursiveRef" chain passes a resource with
// "$recursiveAnchor": true. A base with no resource to read may matter either way.
[[nodiscard]] std::uint8_t scope_role(const CompileContext& context, const SharedUri& uri) {
  CompileCaches& caches = *context.caches;
  const TargetKey key{uri, false};
  {
    auto roles = caches.scope_roles.borrow();
    if (auto found = roles->find(key); found != roles->end()) return found->second;
  }
  const referencing::Registry& registry = context.resolver.registry();
  std::uint8_t role = kNoRole;
  std::optional<referencing::ResourceView> resource = registry.resource_by_uri(uri.text());
  if (!resource || uri->has_fragment()) {
    role = kDynamicAnchors | kRecursive;
  } else {
    const json::Value& contents = *resource->contents;
    const json::Value* flag = contents.is_object() ? contents.find("$recursiveAnchor") : nullptr;
    if (flag != nullptr && flag->is_bool() && flag->as_bool()) role |= kRecursive;
    bool dynamic = declares_dynamic_anchor(registry, uri.text());
    if (!dynamic) {
      if (std::optional<std::string_view> id =
              referencing::draft_id_of(resource->draft, contents)) {
        auto canonical = referencing::parse_uri_against_default_base(without_trailing_hashes(*id));
        dynamic = !canonical || declares_dynamic_anchor(registry, canonical->text());
      }
    }
    if (dynamic) role |= kDynamicAnchors;
  }
  caches.scope_roles.borrow_mut()->insert_or_assign(key, role);
  return role;
}

// The part of a dynamic scope that decides what the dynamic references under it resolve to.
// A "$dynamicRef" takes the outermost base declaring its anchor, so other bases do not count;
// a "$recursiveRef" follows the bases from the newest while they are recursive, so all bases
// up to the oldest recursive one count. Without dynamic anchors the scope is empty, and a
// target compiled under many scopes is compiled once.
[[nodiscard]] referencing::DynamicScope reduced_scope(const CompileContext& context,
                                                      const referencing::DynamicScope& scope) {
  std::vector<std::pair<const SharedUri*, std::uint8_t>> entries;  // newest first
  std::size_t kept_through = 0;
  for (const SharedUri& uri : scope) {
    const std::uint8_t role = scope_role(context, uri);
    entries.emplace_back(&uri, role);
    if ((role & kRecursive) != 0) kept_through = entries.size();
  }
  const auto counts = [&](std::size_t i) {
    return i < kept_through || (entries[i].second & kDynamicAnchors) != 0;
  };
  bool all_count = true;
  for (std::size_t i = 0; i < entries.size() && all_count; ++i) all_count = counts(i);
  if (all_count) return scope;
  referencing::DynamicScope reduced;
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (counts(i)) reduced = reduced.push(*entries[i].first);
  }
  return reduced;
}

// The dynamic scope a reference's target is compiled in: the reference's own, with its base
// entered when the target lies in another resource. A dynamic anchor resolves by it, so the
// target's node is kept under the part of it that counts, not under the scope the reference
// stands in.
[[nodiscard]] std::expected<referencing::DynamicScope, BoxedValidationError> entered_scope(
    const CompileContext& context, std::string_view reference) {
  if (reference.starts_with('#')) {
    return reduced_scope(context, context.resolver.evolve(context.base_uri()).dynamic_scope());
  }
  auto resource = resolve_text(context, reference.substr(0, reference.find('#')));
  if (!resource) return std::unexpected(std::move(resource.error()));
  return reduced_scope(context, context.resolver.evolve(*resource).dynamic_scope());
}

// A target already compiled for the same scope, or under way now: a validator, none when the
// target is to be compiled, or the failure of a target too deep where it is taken. Marks the
// reference as met.
CompileResult known_target(const CompileContext& context, const ScopedTargetKey& key,
                           KeywordLocations& locations, Location& target_location) {
  CompileCaches& caches = *context.caches;
  if (caches.seen_references.borrow_mut()->insert(key.target).second) return nullptr;
  {
    auto targets = caches.targets.borrow();
    auto found = targets->find(key);
    if (found != targets->end()) {
      if (!caches.take(found->second, true)) {
        static const NeverDestroyed<json::Value> kUnread;
        return std::unexpected(nesting_error(target_location, *kUnread));
      }
      return make_reference<BoxedValidator>(std::make_unique<SchemaNode>(found->second.node),
                                            std::move(locations), std::move(target_location));
    }
  }
  auto pending = caches.pending_by_target.borrow();
  auto found = pending->find(key.target);
  if (found == pending->end()) return nullptr;
  // Held weakly: the cell's node is an ancestor of this reference.
  ++caches.weak_links;
  caches.add_step(WalkStep{found->second.record, 0, true});
  return make_reference<BoxedValidator>(std::make_unique<PendingTarget>(found->second.cell),
                                        std::move(locations), std::move(target_location));
}

// Compiles a resolved target in a context of its own, rooted at the target's location.
[[nodiscard]] std::expected<SchemaNode, BoxedValidationError> compile_target(
    const CompileContext& context, referencing::Resolved resolved, const ScopedTargetKey& key,
    const Location& target_location) {
  referencing::VocabularySet vocabularies = context.resolver.registry().find_vocabularies_for_base(
      *resolved.resolver.base_uri(), resolved.draft, *resolved.contents);
  const CompileContext target_context(*context.config, std::move(resolved.resolver),
                                      std::move(vocabularies), target_location, target_location,
                                      *context.caches, resolved.draft);
  return compile_schema_node(target_context, *resolved.contents, key);
}

}  // namespace

std::expected<ReferenceTarget, BoxedValidationError> reference_target(const CompileContext& context,
                                                                      std::string_view reference,
                                                                      bool recursive) {
  auto uri = resolve_text(context, reference);
  if (!uri) return std::unexpected(std::move(uri.error()));
  auto resolved =
      recursive ? context.resolver.lookup_recursive_ref() : context.resolver.lookup(reference);
  if (!resolved) return std::unexpected(referencing_error(std::move(resolved.error())));
  const Location target_location = fragment_location(*uri);
  referencing::VocabularySet vocabularies = context.resolver.registry().find_vocabularies_for_base(
      *resolved->resolver.base_uri(), resolved->draft, *resolved->contents);
  return ReferenceTarget{
      resolved->contents,
      CompileContext(*context.config, std::move(resolved->resolver), std::move(vocabularies),
                     target_location, target_location, *context.caches, resolved->draft)};
}

Location target_location_of(std::string_view fragment) {
  if (!fragment.starts_with('/')) return Location();
  std::string decoded = json::percent_decode(fragment);
  if (!json::is_valid_utf8(decoded)) decoded = json::utf8_lossy(decoded);
  return Location(decoded);
}

BoxedValidationError reference_not_string_error(const Location& location, std::string_view keyword,
                                                const json::Value& value) {
  Location at = location.join(keyword);
  return std::make_unique<ValidationError>(EvaluationPath::explicit_path(at),
                                           Kind::Type{JsonType(JsonType::String)},
                                           ErrorInstance::borrowed(value), at, at);
}

CompileResult resolve_reference(const CompileContext& context, std::string_view reference,
                                std::string_view keyword) {
  // An empty reference is the current document, whose root "#" names.
  if (reference.empty()) reference = "#";
  auto uri = resolve_text(context, reference);
  if (!uri) return std::unexpected(std::move(uri.error()));
  auto itself = refers_to_itself(context, *uri);
  if (!itself) return std::unexpected(std::move(itself.error()));
  if (*itself) return nullptr;

  auto scope = entered_scope(context, reference);
  if (!scope) return std::unexpected(std::move(scope.error()));
  KeywordLocations locations = keyword_locations(context, keyword);
  Location target_location = fragment_location(*uri);
  const ScopedTargetKey key{TargetKey{std::move(*uri), false}, std::move(*scope)};
  if (CompileResult known = known_target(context, key, locations, target_location);
      !known || *known) {
    return known;
  }

  auto resolved = context.resolver.lookup(reference);
  if (!resolved) return std::unexpected(referencing_error(std::move(resolved.error())));
  auto node = compile_target(context, std::move(*resolved), key, target_location);
  if (!node) return std::unexpected(std::move(node.error()));
  return make_reference<SchemaNode>(std::move(*node), std::move(locations),
                                    std::move(target_location));
}

CompileResult compile_ref(const CompileContext& context, const json::Value&,
                          const json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected(reference_not_string_error(context.location, "$ref", value));
  }
  return resolve_reference(context, value.as_string(), "$ref");
}

CompileResult compile_dynamic_ref(const CompileContext& context, const json::Value&,
                                  const json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected(reference_not_string_error(context.location, "$dynamicRef", value));
  }
  return resolve_reference(context, value.as_string(), "$dynamicRef");
}

CompileResult compile_recursive_ref(const CompileContext& context, const json::Value&,
                                    const json::Value& value) {
  if (!value.is_string()) {
    return std::unexpected(reference_not_string_error(context.location, "$recursiveRef", value));
  }
  KeywordLocations locations = keyword_locations(context, "$recursiveRef");
  auto uri = resolve_text(context, value.as_string());
  if (!uri) return std::unexpected(std::move(uri.error()));
  Location target_location = fragment_location(*uri);
  // The target follows from the base and scope the keyword stands in: both name it.
  const ScopedTargetKey key{
      TargetKey{std::move(*uri), true},
      reduced_scope(context, context.resolver.dynamic_scope().push(context.base_uri()))};
  if (CompileResult known = known_target(context, key, locations, target_location);
      !known || *known) {
    return known;
  }

  auto resolved = context.resolver.lookup_recursive_ref();
  if (!resolved) return std::unexpected(referencing_error(std::move(resolved.error())));
  auto node = compile_target(context, std::move(*resolved), key, target_location);
  if (!node) return std::unexpected(std::move(node.error()));
  return make_reference<BoxedValidator>(std::make_unique<SchemaNode>(std::move(*node)),
                                        std::move(locations), std::move(target_location));
}

template <typename Target>
requires(std::is_same_v<Target, SchemaNode> ||
         std::is_same_v<Target, BoxedValidator>) void ReferenceKeywordValidator<Target>::
    gather_errors(const json::Value& instance, const LazyLocation& instance_location,
                  const RefTracker* tracker, ValidationContext& context,
                  std::vector<BoxedValidationError>& errors) const {
  enter(
      instance, context,
      [&](const Validate& target, const TargetVisit&) {
        // Gathered while the guard holds: a lazy iterator would recurse after it is lifted.
        const RefTracker followed(relative_location_, target_location_, tracker);
        BoxedErrorIterator found =
            target.iter_errors(instance, instance_location, &followed, context);
        while (BoxedValidationError error = found->next()) errors.push_back(std::move(error));
      },
      [] {},
      [&](BoundCut cut) {
        errors.push_back(
            bound_cut_error(cut, instance, instance_location, this->location(), tracker));
      });
}

template <typename Target>
requires(std::is_same_v<Target, SchemaNode> ||
         std::is_same_v<Target, BoxedValidator>) bool ReferenceKeywordValidator<Target>::
    valid(const json::Value& instance, ValidationContext& context) const {
  return enter(
      instance, context,
      [&](const Validate& target, const TargetVisit& visit) {
        // Recursion through a cycle's cell revisits the same values from many branches.
        if (pending_ == nullptr || !visit.memoizable()) return target.is_valid(instance, context);
        return remembered_validity(visit, context,
                                   [&] { return target.is_valid(instance, context); });
      },
      [] { return true; }, [](BoundCut) { return false; });
}

template <typename Target>
requires(std::is_same_v<Target, SchemaNode> || std::is_same_v<Target, BoxedValidator>)
    BoxedValidationError ReferenceKeywordValidator<Target>::first_error(
        const json::Value& instance, const LazyLocation& instance_location,
        const RefTracker* tracker, ValidationContext& context)
const {
  return enter(
      instance, context,
      [&](const Validate& target, const TargetVisit&) {
        const RefTracker followed(relative_location_, target_location_, tracker);
        return target.validate(instance, instance_location, &followed, context);
      },
      [] { return BoxedValidationError(); },
      [&](BoundCut cut) {
        return bound_cut_error(cut, instance, instance_location, this->location(), tracker);
      });
}

template <typename Target>
requires(std::is_same_v<Target, SchemaNode> || std::is_same_v<Target, BoxedValidator>)
    EvaluationResult ReferenceKeywordValidator<Target>::evaluation(
        const json::Value& instance, const LazyLocation& instance_location,
        const RefTracker* tracker, ValidationContext& context)
const {
  return enter(
      instance, context,
      [&](const Validate& target, const TargetVisit&) {
        const RefTracker followed(relative_location_, target_location_, tracker);
        return target.evaluate(instance, instance_location, &followed, context);
      },
      [] { return EvaluationResult::valid(); },
      [&](BoundCut cut) {
        return EvaluationResult::invalid(
            {bound_cut_error(cut, instance, instance_location, this->location(), tracker)
                 ->describe()});
      });
}

template <typename Target>
requires(std::is_same_v<Target, SchemaNode> ||
         std::is_same_v<Target, BoxedValidator>) bool ReferenceKeywordValidator<Target>::
    traced(const json::Value& instance, const LazyLocation& instance_location,
           TraceCallback callback, ValidationContext& context) const {
  bool reused = false;
  const bool valid = enter(
      instance, context,
      [&](const Validate& target, const TargetVisit& visit) {
        return traced_once(visit, context, reused, [&] {
          return target.trace(instance, instance_location, callback, context);
        });
      },
      [] { return true; }, [](BoundCut) { return false; });
  callback.report(instance_location, this->location(), trace_outcome(valid));
  // The target's own outcome for this value was counted where it was traced.
  if (!reused && !target_location_.empty()) {
    callback.report(instance_location, target_location_, trace_outcome(valid));
  }
  return valid;
}

template class ReferenceKeywordValidator<SchemaNode>;
template class ReferenceKeywordValidator<BoxedValidator>;

}  // namespace palomint::jsonschema
