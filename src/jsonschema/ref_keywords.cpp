#include "jsonschema/ref_keywords.h"

#include "json/never_destroyed.h"
#include "jsonschema/compiler.h"
#include "jsonschema/options.h"
#include "jsonschema/traced_once.h"

#include <fmt/format.h>

#include <algorithm>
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

// How a base answers a question a dynamic reference asks of it.
constexpr std::uint8_t kNo = 0;
constexpr std::uint8_t kYes = 1;
constexpr std::uint8_t kFails = 2;  // the resolver's walk ends there with a failure

// Whether `base` supplies the dynamic anchor `name` as the resolver walks a dynamic scope: the
// anchor found from it is dynamic and has contents; a lookup failing otherwise than for a
// missing anchor ends the walk.
[[nodiscard]] std::uint8_t supplies_anchor(const CompileContext& context, const SharedUri& base,
                                           std::string_view name) {
  CompileCaches& caches = *context.caches;
  const TargetKey key{base, false};
  {
    auto answers = caches.base_answers.borrow();
    if (auto found = answers->find(key); found != answers->end()) {
      for (const auto& [known, answer] : found->second.names) {
        if (known == name) return answer;
      }
    }
  }
  auto anchor = context.resolver.registry().anchor(base.text(), name);
  std::uint8_t answer = kNo;
  if (!anchor) {
    if (anchor.error().kind() != referencing::ReferencingErrorKind::NoSuchAnchor) answer = kFails;
  } else if ((*anchor)->kind == referencing::AnchorKind::Dynamic &&
             (*anchor)->resource.contents() != nullptr) {
    answer = kYes;
  }
  (*caches.base_answers.borrow_mut())[key].names.emplace_back(std::string(name), answer);
  return answer;
}

[[nodiscard]] bool has_recursive_anchor(const json::Value& contents) {
  const json::Value* flag = contents.is_object() ? contents.find("$recursiveAnchor") : nullptr;
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

// Whether a "$recursiveRef" walk passes `base`: its resource has "$recursiveAnchor": true; one
// the resolver cannot look up ends the walk with a failure.
[[nodiscard]] std::uint8_t passes_recursive(const CompileContext& context, const SharedUri& base) {
  CompileCaches& caches = *context.caches;
  const TargetKey key{base, false};
  {
    auto answers = caches.base_answers.borrow();
    if (auto found = answers->find(key); found != answers->end() && found->second.recursive) {
      return *found->second.recursive;
    }
  }
  auto resolved = context.resolver.lookup(base.text());
  const std::uint8_t answer = !resolved                                   ? kFails
                              : has_recursive_anchor(*resolved->contents) ? kYes
                                                                          : kNo;
  (*caches.base_answers.borrow_mut())[key].recursive = answer;
  return answer;
}

// The base of a dynamic scope that answers a read, if any, and whether the walk failed there.
struct ScopeAnswer {
  const SharedUri* base = nullptr;
  bool failed = false;

  friend bool operator==(const ScopeAnswer& a, const ScopeAnswer& b) noexcept {
    if (a.failed != b.failed || (a.base == nullptr) != (b.base == nullptr)) return false;
    return a.base == nullptr || *a.base == *b.base;
  }
};

// A dynamic anchor resolves to the outermost base declaring it, unless a base fails the
// lookup first.
[[nodiscard]] ScopeAnswer anchor_answer(const CompileContext& context,
                                        const referencing::DynamicScope& scope,
                                        std::string_view name) {
  ScopeAnswer answer;
  for (const SharedUri& base : scope) {
    const std::uint8_t supplies = supplies_anchor(context, base, name);
    if (supplies == kFails) return ScopeAnswer{&base, true};
    if (supplies == kYes) answer.base = &base;
  }
  return answer;
}

// A "$recursiveRef" whose walk reaches the scope resolves to the oldest base of the run of
// recursive anchors the scope starts with.
[[nodiscard]] ScopeAnswer recursive_answer(const CompileContext& context,
                                           const referencing::DynamicScope& scope) {
  ScopeAnswer answer;
  for (const SharedUri& base : scope) {
    const std::uint8_t passes = passes_recursive(context, base);
    if (passes == kFails) return ScopeAnswer{&base, true};
    if (passes == kNo) break;
    answer.base = &base;
  }
  return answer;
}

// Every read, with those of the target under way it reached once that target's compile
// ended; `open`, the target still under way around the reader, whose reads are not known yet.
struct AllReads {
  std::vector<std::string_view> names;
  bool recursive = false;
  const PendingReads* open = nullptr;

  explicit AllReads(const ScopeReads& reads) {
    // Each target reached lies further out than the reader, so the chain ends.
    for (const ScopeReads* at = &reads; at != nullptr;) {
      for (const std::string& name : at->names) {
        if (std::ranges::find(names, name) == names.end()) names.push_back(name);
      }
      recursive = recursive || at->recursive;
      const PendingReads* pending = at->pending.get();
      if (pending != nullptr && !pending->known) open = pending;
      at = pending != nullptr && pending->known ? pending->reads.get() : nullptr;
    }
  }
};

// Every read a compile in the build's registry can make: each dynamic anchor name it holds,
// and the recursive anchors. Two scopes that answer all of them alike compile any target alike.
[[gnu::noinline]] const SharedScopeReads& every_read(const CompileContext& context) {
  CompileCaches& caches = *context.caches;
  if (caches.every_read == nullptr) {
    ScopeReads reads{{}, true, nullptr};
    for (const referencing::Registry* registry = &context.resolver.registry(); registry != nullptr;
         registry = registry->parent()) {
      registry->anchors().for_each([&](const SharedUri&, const referencing::AnchorNames& names) {
        names.for_each([&](const std::string& name, const referencing::Anchor& anchor) {
          if (anchor.kind == referencing::AnchorKind::Dynamic) reads.names.push_back(name);
        });
      });
    }
    std::ranges::sort(reads.names);
    const auto repeats = std::ranges::unique(reads.names);
    reads.names.erase(repeats.begin(), repeats.end());
    caches.every_read = std::make_shared<const ScopeReads>(std::move(reads));
  }
  return caches.every_read;
}

[[nodiscard]] SharedScopeReads name_reads(std::string_view name) {
  auto reads = std::make_shared<ScopeReads>();
  reads->names.emplace_back(name);
  return reads;
}

[[nodiscard]] const SharedScopeReads& recursive_reads() {
  static const NeverDestroyed<SharedScopeReads> kReads(
      std::make_shared<const ScopeReads>(ScopeReads{{}, true, nullptr}));
  return *kReads;
}

// The resource a reference leads into: the base for a fragment alone.
[[nodiscard]] std::expected<SharedUri, BoxedValidationError> referenced_resource(
    const CompileContext& context, std::string_view reference) {
  if (reference.starts_with('#')) return context.base_uri();
  return resolve_text(context, reference.substr(0, reference.find('#')));
}

// The reads of a reference to a dynamic anchor, which the resolver takes from the scope.
[[nodiscard]] SharedScopeReads reference_reads(const CompileContext& context,
                                               const SharedUri& resource,
                                               std::string_view reference) {
  const std::size_t hash = reference.find('#');
  if (hash == std::string_view::npos) return nullptr;
  const std::string_view name = reference.substr(hash + 1);
  if (name.empty() || name.starts_with('/')) return nullptr;
  auto anchor = context.resolver.registry().anchor(resource.text(), name);
  if (!anchor || (*anchor)->kind != referencing::AnchorKind::Dynamic) return nullptr;
  return name_reads(name);
}

// A reference's target entry: the dynamic scope its target is compiled in (the reference's
// own, with its base entered when the target lies in another resource), and what the
// reference reads from it.
[[nodiscard]] std::expected<TargetRequest, BoxedValidationError> target_entry(
    const CompileContext& context, std::string_view reference, SharedUri uri) {
  auto resource = referenced_resource(context, reference);
  if (!resource) return std::unexpected(std::move(resource.error()));
  SharedScopeReads reads = reference_reads(context, *resource, reference);
  return TargetRequest{TargetKey{std::move(uri), false},
                       context.resolver.evolve(*resource).dynamic_scope(), std::move(reads)};
}

// A target compiled for a scope that its reads find alike.
[[nodiscard]] std::optional<CachedNode> served_target(const CompileContext& context,
                                                      const TargetRequest& entry) {
  auto targets = context.caches->targets.borrow();
  auto found = targets->find(entry.key);
  if (found == targets->end()) return std::nullopt;
  for (const TargetVariant& variant : found->second) {
    if (targets_resolve_alike(context, entry.key, variant.cached.reads, variant.scope,
                              entry.scope)) {
      return variant.cached;
    }
  }
  return std::nullopt;
}

// A request from another scope takes the target under way. Its own reads resolve alike where
// both scopes do with the reference's resource innermost, which a dynamic anchor falls back
// to; the target's reads, read inside it, where both do with its base innermost.
[[gnu::noinline]] void note_pending_use(const CompileContext& context,
                                        const PendingTargetEntry& under_way,
                                        const TargetRequest& entry) {
  CompileCaches& caches = *context.caches;
  bool alike = true;
  if (entry.key.recursive) {
    alike = targets_resolve_alike(context, entry.key, nullptr, under_way.scope, entry.scope);
  }
  if (alike && entry.reads != nullptr) {
    auto resource =
        referencing::parse_uri_against_default_base(entry.key.uri->text_without_fragment());
    alike = resource.has_value();
    if (alike) {
      const SharedUri own(std::move(*resource));
      const TargetKey plain{entry.key.uri, false};
      alike = targets_resolve_alike(context, plain, entry.reads, under_way.scope.push(own),
                                    entry.scope.push(own));
    }
  }
  if (!alike) {
    caches.pending_mismatch = true;
    return;
  }
  caches.pending_checks[under_way.reads.get()].push_back(CompileCaches::PendingCheck{
      TargetKey{entry.key.uri, false}, under_way.scope.push(under_way.base),
      entry.scope.push(under_way.base)});
}

// The innermost compile under way of the target: what it will read is not known yet, so it
// serves another scope as that target ends shows it may, or, in a build made again for a
// scope it may not, only a scope that resolves every read alike.
[[nodiscard]] const PendingTargetEntry* pending_target(const CompileContext& context,
                                                       const TargetRequest& entry) {
  CompileCaches& caches = *context.caches;
  auto pending = caches.pending_by_target.borrow();
  auto found = pending->find(entry.key);
  if (found == pending->end()) return nullptr;
  // The entries stay in place while the request is answered.
  const PendingTargetEntry& innermost = found->second.back();
  if (!caches.strict_pending) {
    if (!scope_eq(innermost.scope, entry.scope)) note_pending_use(context, innermost, entry);
    return &innermost;
  }
  for (auto at = found->second.rbegin(); at != found->second.rend(); ++at) {
    if (scope_eq(at->scope, entry.scope) ||
        targets_resolve_alike(context, entry.key, every_read(context), at->scope, entry.scope)) {
      return &*at;
    }
  }
  return nullptr;
}

// A target already compiled for a scope that resolves alike, or under way now: a validator,
// none when the target is to be compiled, or the failure of a target too deep where it is
// taken. Marks the reference as met.
CompileResult known_target(const CompileContext& context, const TargetRequest& entry,
                           KeywordLocations& locations, Location& target_location) {
  CompileCaches& caches = *context.caches;
  if (caches.seen_references.borrow_mut()->insert(entry.key).second) return nullptr;
  if (std::optional<CachedNode> found = served_target(context, entry)) {
    if (!caches.take(*found, true)) {
      static const NeverDestroyed<json::Value> kUnread;
      return std::unexpected(nesting_error(target_location, *kUnread));
    }
    return make_reference<BoxedValidator>(std::make_unique<SchemaNode>(found->node),
                                          std::move(locations), std::move(target_location));
  }
  const PendingTargetEntry* under_way = pending_target(context, entry);
  if (under_way == nullptr) return nullptr;
  // Held weakly: the cell's node is an ancestor of this reference. What it reads counts once
  // its compile ends.
  ++caches.weak_links;
  caches.add_step(WalkStep{under_way->record, 0, true});
  caches.add_reads(entry.reads);
  caches.reach_pending(*under_way->reads);
  return make_reference<BoxedValidator>(std::make_unique<PendingTarget>(under_way->cell),
                                        std::move(locations), std::move(target_location));
}

// Compiles a resolved target in a context of its own, rooted at the target's location.
[[gnu::noinline]] std::expected<SchemaNode, BoxedValidationError> compile_target(
    const CompileContext& context, referencing::Resolved resolved, const TargetRequest& entry,
    const Location& target_location) {
  referencing::VocabularySet vocabularies = context.resolver.registry().find_vocabularies_for_base(
      *resolved.resolver.base_uri(), resolved.draft, *resolved.contents);
  const CompileContext target_context(*context.config, std::move(resolved.resolver),
                                      std::move(vocabularies), target_location, target_location,
                                      *context.caches, resolved.draft);
  return compile_schema_node(target_context, *resolved.contents, &entry);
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
  // What the node being compiled learns from the target depends on the scope as a reference
  // to it does.
  if (recursive) {
    context.caches->add_reads(recursive_reads());
  } else if (auto resource = referenced_resource(context, reference)) {
    context.caches->add_reads(reference_reads(context, *resource, reference));
  }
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

bool targets_resolve_alike(const CompileContext& context, const TargetKey& key,
                           const SharedScopeReads& reads, const referencing::DynamicScope& compiled,
                           const referencing::DynamicScope& entered) {
  if (key.recursive) {
    // The walk starts at the keyword's base, which then enters the scope the target is
    // compiled in only when the keyword stands inside another target.
    const SharedUri* base = compiled.front();
    const SharedUri* other = entered.front();
    if (base == nullptr || other == nullptr) return base == other;
    if (!(*base == *other) ||
        (++compiled.begin() == compiled.end()) != (++entered.begin() == entered.end())) {
      return false;
    }
  }
  if (reads == nullptr) return true;
  const auto alike = [&](const AllReads& all) {
    for (const std::string_view name : all.names) {
      if (!(anchor_answer(context, compiled, name) == anchor_answer(context, entered, name))) {
        return false;
      }
    }
    return !all.recursive ||
           recursive_answer(context, compiled) == recursive_answer(context, entered);
  };
  const AllReads own(*reads);
  CompileCaches& caches = *context.caches;
  if (own.open == nullptr) return alike(own);
  // What the target under way reads is not known yet: in a build that takes such targets only
  // by scopes resolving every read alike, compare every read; otherwise compare what is known
  // and check the rest as that target ends.
  if (caches.strict_pending) return alike(AllReads(*every_read(context)));
  if (!alike(own)) return false;
  if (!scope_eq(compiled, entered)) {
    caches.pending_checks[own.open].push_back(
        CompileCaches::PendingCheck{TargetKey{key.uri, false}, compiled, entered});
  }
  return true;
}

void settle_pending_checks(const CompileContext& context, const PendingReads& ended) {
  CompileCaches& caches = *context.caches;
  auto found = caches.pending_checks.find(&ended);
  if (found == caches.pending_checks.end()) return;
  std::vector<CompileCaches::PendingCheck> checks = std::move(found->second);
  caches.pending_checks.erase(found);
  for (const CompileCaches::PendingCheck& check : checks) {
    if (!targets_resolve_alike(context, check.key, ended.reads, check.first, check.other)) {
      caches.pending_mismatch = true;
    }
  }
}

BoxedValidationError reference_not_string_error(const Location& location, std::string_view keyword,
                                                const json::Value& value) {
  Location at = location.join(keyword);
  return std::make_unique<ValidationError>(EvaluationPath::explicit_path(at),
                                           Kind::Type{JsonType(JsonType::String)},
                                           ErrorInstance::borrowed(value), at, at);
}

namespace {

// What a reference keeps while its target compiles.
struct TargetToCompile {
  KeywordLocations locations;
  Location target_location;
  TargetRequest entry;
  referencing::Resolved resolved;
};

// The reference's validator when no target is to be compiled for it, or its failure;
// otherwise none, with what the compile needs. Out of line, so that on a chain of references
// each link's frame holds little more than what it keeps.
[[gnu::noinline]] std::optional<CompileResult> prepare_reference(
    const CompileContext& context, std::string_view reference, std::string_view keyword,
    std::optional<TargetToCompile>& to_compile) {
  // An empty reference is the current document, whose root "#" names.
  if (reference.empty()) reference = "#";
  auto uri = resolve_text(context, reference);
  if (!uri) return std::unexpected(std::move(uri.error()));
  auto itself = refers_to_itself(context, *uri);
  if (!itself) return std::unexpected(std::move(itself.error()));
  if (*itself) return nullptr;

  KeywordLocations locations = keyword_locations(context, keyword);
  Location target_location = fragment_location(*uri);
  auto entry = target_entry(context, reference, std::move(*uri));
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (CompileResult known = known_target(context, *entry, locations, target_location);
      !known || *known) {
    return known;
  }

  auto resolved = context.resolver.lookup(reference);
  if (!resolved) return std::unexpected(referencing_error(std::move(resolved.error())));
  to_compile.emplace(TargetToCompile{std::move(locations), std::move(target_location),
                                     std::move(*entry), std::move(*resolved)});
  return std::nullopt;
}

}  // namespace

CompileResult resolve_reference(const CompileContext& context, std::string_view reference,
                                std::string_view keyword) {
  std::optional<TargetToCompile> to_compile;
  if (auto answered = prepare_reference(context, reference, keyword, to_compile)) {
    return std::move(*answered);
  }
  auto node = compile_target(context, std::move(to_compile->resolved), to_compile->entry,
                             to_compile->target_location);
  if (!node) return std::unexpected(std::move(node.error()));
  return make_reference<SchemaNode>(std::move(*node), std::move(to_compile->locations),
                                    std::move(to_compile->target_location));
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
  // The target follows from the base and scope the keyword stands in: the walk starts at the
  // base.
  const TargetRequest entry{TargetKey{std::move(*uri), true},
                            context.resolver.dynamic_scope().push(context.base_uri()),
                            recursive_reads()};
  if (CompileResult known = known_target(context, entry, locations, target_location);
      !known || *known) {
    return known;
  }

  auto resolved = context.resolver.lookup_recursive_ref();
  if (!resolved) return std::unexpected(referencing_error(std::move(resolved.error())));
  auto node = compile_target(context, std::move(*resolved), entry, target_location);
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
