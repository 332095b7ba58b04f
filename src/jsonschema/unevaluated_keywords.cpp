/*
 * Compiles unevaluatedProperties and unevaluatedItems and evaluates them against instances. At
 * compile time, a Collector walks the schema object holding the keyword and everything it applies
 * in place ($ref, $dynamicRef, $recursiveRef, if/then/else, allOf/anyOf/oneOf, dependentSchemas).
 * It stores one record per schema in an arena, and each record notes which sibling keywords
 * evaluate members or items. Records under way are registered in the compile caches by node key
 * and by schema identity, so a reference back to one shares it and closes the cycle. The arenas of
 * enclosing collections reached this way are kept as weak lenders. At validation, the record tree
 * marks the evaluated members or items, guarded per (record, instance) pair, and the keyword's own
 * subschema then judges each unmarked one.
 */
#include "jsonschema/unevaluated_keywords.h"

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "json/internal_error.h"
#include "json/own_stack.h"
#include "jsonschema/applicator_keywords.h"
#include "jsonschema/compiler.h"
#include "jsonschema/options.h"
#include "jsonschema/ref_keywords.h"
#include "referencing/vocabulary.h"

namespace palomint::jsonschema {
namespace {

using Kind = ValidationErrorKind;
using referencing::Draft;
using referencing::Vocabulary;

// Selects the properties form or the items form throughout this file by record type. The keyword
// name is used in error messages and in the validator's location.
template <typename Record>
constexpr bool kProperties = std::is_same_v<Record, PropertyValidators>;

template <typename Record>
constexpr std::string_view kKeyword = kProperties<Record>
                                          ? std::string_view("unevaluatedProperties")
                                          : std::string_view("unevaluatedItems");

[[nodiscard]] BoxedValidationError referencing_error(referencing::ReferencingError error) {
  return ValidationError::without_location(Kind::Referencing{std::move(error)});
}

// The identity of a schema value: its shared node, or for scalars the slot holding it.
const void* schema_identity(const json::Value& schema) {
  // Nodes are shared, so a schema reached by two paths has one identity. A scalar has no node and
  // falls back to its own address.
  if (const void* node = node_of(schema)) return node;
  return &schema;
}

// Properties and items keep separate pending maps, so a collection of one keyword never shares a
// record of the other.
template <typename Record>
BorrowCell<PendingCollections<Record>>& pending_of(CompileCaches& caches) {
  if constexpr (kProperties<Record>) {
    return caches.pending_properties;
  } else {
    return caches.pending_items;
  }
}

// A subschema applied in place, in a context of its own: its "$id" sets the base URI its
// references resolve against, its "$schema" the draft.
[[nodiscard]] std::expected<CompileContext, BoxedValidationError> in_place_context(
    const CompileContext& at, const json::Value& schema) {
  // The branch may declare its own draft. The vocabularies are reused when the draft is unchanged
  // and are looked up again for the branch's base URI when it differs.
  const Draft draft = referencing::draft_for_value(at.draft, schema);
  auto resolver = at.resolver.in_subresource(schema, draft);
  if (!resolver) return std::unexpected(referencing_error(std::move(resolver.error())));
  referencing::VocabularySet vocabularies =
      draft == at.draft
          ? at.vocabularies
          : at.resolver.registry().find_vocabularies_for_base(*resolver->base_uri(), draft, schema);
  // The location and resource base of the enclosing context are kept. Only the resolver,
  // vocabularies and draft come from the branch.
  return CompileContext(*at.config, std::move(*resolver), std::move(vocabularies), at.location,
                        at.resource_base, *at.caches, draft);
}

using NodeResult = std::expected<SchemaNode, BoxedValidationError>;

// Registers a record under way by place and by schema value for one collection; what was
// registered before under either comes back when it ends, finished or failed.
template <typename Record>
class Registration {
 public:
  // Saves whatever entry was registered under the key and under the identity, then overwrites
  // both. The borrow ends with the constructor, so collection may borrow the maps again.
  Registration(BorrowCell<PendingCollections<Record>>& pending, NodeKey key, const void* identity,
               PendingRecord<Record> entry)
      : pending_(pending), key_(std::move(key)), identity_(identity) {
    auto maps = pending_.borrow_mut();
    if (auto found = maps->by_key.find(key_); found != maps->by_key.end()) {
      earlier_by_key_ = found->second;
    }
    if (auto found = maps->by_schema.find(identity_); found != maps->by_schema.end()) {
      earlier_by_schema_ = found->second;
    }
    maps->by_key.insert_or_assign(key_, entry);
    maps->by_schema.insert_or_assign(identity_, entry);
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  // Put back the saved entries or erase this one. Registrations live on the stack inside collect,
  // so restores happen innermost first, including on early error returns.
  ~Registration() {
    auto maps = pending_.borrow_mut();
    if (earlier_by_key_) {
      maps->by_key.insert_or_assign(key_, *earlier_by_key_);
    } else {
      maps->by_key.erase(key_);
    }
    if (earlier_by_schema_) {
      maps->by_schema.insert_or_assign(identity_, *earlier_by_schema_);
    } else {
      maps->by_schema.erase(identity_);
    }
  }

 private:
  BorrowCell<PendingCollections<Record>>& pending_;
  NodeKey key_;
  const void* identity_;
  // Empty when nothing was registered under that key before this registration.
  std::optional<PendingRecord<Record>> earlier_by_key_;
  std::optional<PendingRecord<Record>> earlier_by_schema_;
};

// Gathers the records of one keyword into the arena of its validator. `place` is its own
// among the collections under way.
template <typename Record>
class Collector {
 public:
  using Result = std::expected<const Record*, BoxedValidationError>;

  // `place` is this collection's index in the pending arenas list, which is the order in which
  // enclosing keywords started collecting.
  Collector(RecordArena<Record>& arena, std::size_t place) noexcept
      : arena_(arena), place_(place) {}

  [[nodiscard]] Result collect(const CompileContext& context, const json::Value& schema);
  // How many of the enclosing collections, outermost first, the records may reach: each one
  // whose record it shared, and those around that one, whose records it may share in turn.
  std::size_t reached() const noexcept { return reached_; }

 private:
  [[nodiscard]] BoxedValidationError collect_own(const CompileContext& context,
                                                 const json::Value& schema, Record& record,
                                                 bool applicator);
  [[nodiscard]] BoxedValidationError collect_branches(const CompileContext& context,
                                                      const json::Value& schema,
                                                      std::string_view keyword,
                                                      std::vector<InPlaceBranch<Record>>& out);
  [[nodiscard]] BoxedValidationError collect_conditional(const CompileContext& context,
                                                         const json::Value& schema, Record& record);
  // A branch's record, collected in the branch's own context.
  [[nodiscard]] Result collect_in_place(const CompileContext& at, const json::Value& schema);
  [[nodiscard]] Result follow(const CompileContext& context, std::string_view reference,
                              bool recursive);

  RecordArena<Record>& arena_;
  std::size_t place_;
  // One past the highest enclosing collection index whose record was shared. Zero means the
  // records reach no other arena.
  std::size_t reached_ = 0;
  // Current nesting of collect calls, checked against kMaxSchemaDepth.
  std::size_t depth_ = 0;
};

template <typename Record>
typename Collector<Record>::Result Collector<Record>::collect(const CompileContext& context,
                                                              const json::Value& schema) {
  // Chains of distinct references and in-place branches end here, well before the stack does.
  if (depth_ >= kMaxSchemaDepth) {
    // The schema itself is the error's instance. The evaluation path and instance location are
    // empty.
    return std::unexpected(std::make_unique<ValidationError>(
        EvaluationPath(),
        Kind::Custom{std::string(kKeyword<Record>),
                     fmt::format("Schema nesting exceeds {} levels", kMaxSchemaDepth)},
        ErrorInstance::borrowed(schema), Location(), context.location));
  }
  ++depth_;
  // Emplaced and registered before any child is collected, so a reference back to this schema
  // during its own collection receives this record's address. Record pointers are stored in other
  // records, so they must stay valid as the arena grows.
  Record& record = arena_.emplace_back();
  const Registration<Record> registration(pending_of<Record>(*context.caches), context.node_key(),
                                          schema_identity(schema),
                                          PendingRecord<Record>{&record, place_});
  // Drafts up to 7 always apply the in-place applicators. Later drafts apply them only when the
  // Applicator vocabulary is active. References are followed either way.
  const bool applicator =
      context.draft <= Draft::Draft7 || context.vocabularies.contains(Vocabulary::Applicator);

  BoxedValidationError error = collect_own(context, schema, record, applicator);
  if (!error) {
    // A non-string "$ref" is ignored. A target that is not an object yields a null record, which
    // contributes no marks.
    if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
      auto found = follow(context, ref->as_string(), false);
      if (!found) return std::unexpected(std::move(found.error()));
      record.ref_ = *found;
    }
    // A dynamic reference evaluates in place only in the drafts that know its keyword.
    const json::Value* dynamic = schema.find("$dynamicRef");
    if (dynamic != nullptr && dynamic->is_string() &&
        keyword_applies(KeywordKind::DynamicRef, context.draft, context.vocabularies)) {
      auto found = follow(context, dynamic->as_string(), false);
      if (!found) return std::unexpected(std::move(found.error()));
      record.dynamic_ref = *found;
    }
    // The "$recursiveRef" value is not read: it is always followed as "#" in recursive mode.
    if (schema.find("$recursiveRef") != nullptr &&
        keyword_applies(KeywordKind::RecursiveRef, context.draft, context.vocabularies)) {
      auto found = follow(context, "#", true);
      if (!found) return std::unexpected(std::move(found.error()));
      record.recursive_ref = *found;
    }
  }
  // Branches are collected after the references and only under the applicator rule.
  if (!error && applicator) {
    error = collect_conditional(context, schema, record);
    if (!error) error = collect_branches(context, schema, "allOf", record.all_of);
    if (!error) error = collect_branches(context, schema, "anyOf", record.any_of);
    if (!error) error = collect_branches(context, schema, "oneOf", record.one_of);
  }
  if (error) return std::unexpected(std::move(error));
  --depth_;
  return &record;
}

template <typename Record>
typename Collector<Record>::Result Collector<Record>::follow(const CompileContext& context,
                                                             std::string_view reference,
                                                             bool recursive) {
  // Resolves the reference in the current context. The target's own context comes back with its
  // contents.
  auto target = reference_target(context, reference, recursive);
  if (!target) return std::unexpected(std::move(target.error()));
  const json::Value& contents = *target->contents;
  if (!contents.is_object()) return nullptr;
  {
    // A target still being collected is shared: the cycle closes through its record.
    auto pending = pending_of<Record>(*context.caches).borrow();
    std::optional<PendingRecord<Record>> shared;
    // A match by schema identity is tried first. A match by node key is tried only for recursive
    // references.
    if (auto found = pending->by_schema.find(schema_identity(contents));
        found != pending->by_schema.end()) {
      shared = found->second;
    } else if (recursive) {
      if (auto found = pending->by_key.find(target->context.node_key());
          found != pending->by_key.end()) {
        shared = found->second;
      }
    }
    if (shared) {
      // An enclosing collection's record reaches that collection's arena and, through what it
      // shares in turn, those of the collections around it.
      if (shared->collection < place_) reached_ = std::max(reached_, shared->collection + 1);
      return shared->record;
    }
  }
  // Not under way: the target is collected now, in its own context, into this same arena.
  return collect(target->context, contents);
}

template <typename Record>
typename Collector<Record>::Result Collector<Record>::collect_in_place(const CompileContext& at,
                                                                       const json::Value& schema) {
  auto context = in_place_context(at, schema);
  if (!context) return std::unexpected(std::move(context.error()));
  return collect(*context, schema);
}

template <typename Record>
BoxedValidationError Collector<Record>::collect_branches(const CompileContext& context,
                                                         const json::Value& schema,
                                                         std::string_view keyword,
                                                         std::vector<InPlaceBranch<Record>>& out) {
  const json::Value* branches = schema.find(keyword);
  if (branches == nullptr || !branches->is_array()) return nullptr;
  // Each object element is compiled as a node, so its validity can be tested at run time, and is
  // collected as a record for marking. Non-object elements get neither, so `out` can be shorter
  // than the array, though each location keeps its original index.
  const CompileContext at = context.at_keyword(keyword);
  std::span<const json::Value> elements = branches->items();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (!elements[i].is_object()) continue;
    const CompileContext element_at = at.at_index(i);
    NodeResult node = compile_child_schema(element_at, elements[i]);
    if (!node) return std::move(node.error());
    Result record = collect_in_place(element_at, elements[i]);
    if (!record) return std::move(record.error());
    out.push_back(InPlaceBranch<Record>{std::move(*node), *record});
  }
  return nullptr;
}

template <typename Record>
BoxedValidationError Collector<Record>::collect_conditional(const CompileContext& context,
                                                            const json::Value& schema,
                                                            Record& record) {
  // A boolean "if" evaluates nothing itself but still selects "then" or "else".
  const json::Value* condition = schema.find("if");
  // Any other "if" value is ignored entirely, and then "then" and "else" are not recorded either.
  if (condition == nullptr || !(condition->is_object() || condition->is_bool())) return nullptr;
  const CompileContext if_at = context.at_keyword("if");
  NodeResult node = compile_child_schema(if_at, *condition);
  if (!node) return std::move(node.error());
  // The condition node decides at run time whether if_ and then_ or else_ contribute.
  ConditionalRecords<Record> conditional{std::move(*node)};
  if (condition->is_object()) {
    Result if_record = collect_in_place(if_at, *condition);
    if (!if_record) return std::move(if_record.error());
    conditional.if_ = *if_record;
  }
  // Only object branches are collected. An absent or boolean "then"/"else" leaves its slot empty,
  // and enter skips empty slots.
  for (auto [name, slot] :
       {std::pair{"then", &conditional.then_}, std::pair{"else", &conditional.else_}}) {
    const json::Value* branch = schema.find(name);
    if (branch == nullptr || !branch->is_object()) continue;
    Result found = collect_in_place(context.at_keyword(name), *branch);
    if (!found) return std::move(found.error());
    *slot = *found;
  }
  // Stored even when neither branch exists, since a valid object "if" still contributes its own
  // marks.
  record.conditional = std::move(conditional);
  return nullptr;
}

// Compiles the member's value at its keyword into `slot`.
[[nodiscard]] BoxedValidationError compile_member(const CompileContext& context,
                                                  const json::Value& schema,
                                                  std::string_view keyword,
                                                  std::optional<SchemaNode>& slot) {
  const json::Value* value = schema.find(keyword);
  // An absent keyword leaves the slot empty, and marking then skips that rule.
  if (value == nullptr) return nullptr;
  NodeResult node = compile_child_schema(context.at_keyword(keyword), *value);
  if (!node) return std::move(node.error());
  slot = std::move(*node);
  return nullptr;
}

template <typename Matcher>
[[nodiscard]] BoxedValidationError compile_patterns(const CompileContext& context,
                                                    const json::Value& patterns,
                                                    PropertyValidators& record) {
  const CompileContext at = context.at_keyword("patternProperties");
  for (const json::Member& member : patterns.members()) {
    const CompileContext pattern_at = at.at_keyword(member.name());
    // One matcher type is used for every pattern of the object. Each matcher is wrapped in
    // AnyNameMatcher, so the record holds one uniform list.
    auto matcher =
        make_name_matcher<Matcher>(context, member.name(), pattern_at.location, member.value);
    if (!matcher) return std::move(matcher.error());
    NodeResult node = compile_child_schema(pattern_at, member.value);
    if (!node) return std::move(node.error());
    record.pattern_properties.push_back(
        PatternEntry<AnyNameMatcher>{AnyNameMatcher(std::move(*matcher)), std::move(*node)});
  }
  return nullptr;
}

template <typename Record>
BoxedValidationError Collector<Record>::collect_own(const CompileContext& context,
                                                    const json::Value& schema, Record& record,
                                                    bool applicator) {
  if constexpr (kProperties<Record>) {
    if (applicator) {
      // Only the declared names are kept. A member with a declared name counts as evaluated
      // whatever its value, and mark_own relies on these names being in byte order.
      if (const json::Value* properties = schema.find("properties");
          properties != nullptr && properties->is_object()) {
        record.properties.reserve(properties->size());
        for (const json::Member& member : properties->members()) {
          record.properties.emplace_back(member.name());
        }
      }
      // Any present "additionalProperties" makes mark_own mark every member that is not otherwise
      // marked.
      if (auto error = compile_member(context, schema, "additionalProperties", record.additional)) {
        return error;
      }
      if (const json::Value* patterns = schema.find("patternProperties");
          patterns != nullptr && patterns->is_object()) {
        BoxedValidationError error;
        switch (name_matching_for(context, *patterns)) {
          case NameMatching::Literal:
            error = compile_patterns<LiteralNameMatcher>(context, *patterns, record);
            break;
          case NameMatching::Automaton:
            error = compile_patterns<AutomatonNameMatcher>(context, *patterns, record);
            break;
          case NameMatching::Backtracking:
            error = compile_patterns<BacktrackingNameMatcher>(context, *patterns, record);
            break;
        }
        if (error) return error;
      }
    }
    // Recorded outside the applicator rule. Nested records use it to mark members valid under
    // their own unevaluatedProperties.
    if (auto error = compile_member(context, schema, "unevaluatedProperties", record.unevaluated)) {
      return error;
    }
    if (applicator) {
      // Only object values are collected. Each one contributes marks only when the instance has
      // that member name.
      if (const json::Value* dependent = schema.find("dependentSchemas");
          dependent != nullptr && dependent->is_object()) {
        const CompileContext at = context.at_keyword("dependentSchemas");
        for (const json::Member& member : dependent->members()) {
          if (!member.value.is_object()) continue;
          Result found = collect_in_place(at.at_keyword(member.name()), member.value);
          if (!found) return std::move(found.error());
          record.dependent.emplace_back(std::string(member.name()), *found);
        }
      }
    }
  } else {
    if (auto error = compile_member(context, schema, "unevaluatedItems", record.unevaluated)) {
      return error;
    }
    if (!applicator) return nullptr;
    if (auto error = compile_member(context, schema, "contains", record.contains)) return error;
    // In 2020-12, "items" evaluates every item. In earlier drafts, an array of schemas covers its
    // own length unless "additionalItems" is present, and a single schema covers all items.
    // Example: items [a, b] without additionalItems gives a limit of 2.
    if (const json::Value* items = schema.find("items")) {
      if (context.draft >= Draft::Draft202012) {
        record.items_all = true;
      } else if (schema.find("additionalItems") != nullptr || !items->is_array()) {
        record.items_limit = std::numeric_limits<std::uint64_t>::max();
      } else {
        record.items_limit = items->size();
      }
    }
    // The "prefixItems" length is recorded in every draft.
    if (const json::Value* prefix = schema.find("prefixItems");
        prefix != nullptr && prefix->is_array()) {
      record.prefix_items_limit = prefix->size();
    }
  }
  return nullptr;
}

template <typename Record>
CompileResult compile_unevaluated(const CompileContext& context, const json::Value& parent,
                                  const json::Value& value) {
  // `true` admits every member, so no validator is built and the result is an empty pointer.
  if (value.is_bool() && value.as_bool()) return nullptr;
  BorrowCell<PendingCollections<Record>>& pending = pending_of<Record>(*context.caches);
  auto arena = std::make_shared<RecordArena<Record>>();
  std::size_t place;
  {
    // The arena is registered before collecting, so keywords compiled further down see it as an
    // enclosing collection. `place` is its index, and nested ones are pushed after it.
    auto maps = pending.borrow_mut();
    place = maps->arenas.size();
    maps->arenas.push_back(arena);
  }
  Collector<Record> collector(*arena, place);
  // Collection starts at the parent schema object, not at the keyword's value, because the
  // siblings decide what is evaluated.
  auto record = collector.collect(context, parent);
  std::vector<std::weak_ptr<const RecordArena<Record>>> lenders;
  {
    auto maps = pending.borrow_mut();
    const auto begin = maps->arenas.begin();
    // The lenders are the first reached() arenas, outermost first, and are the only other arenas
    // this validator's records can point into.
    lenders.assign(begin, begin + static_cast<std::ptrdiff_t>(collector.reached()));
    if (record) {
      // Held weakly here, so by the caches for whatever validator shares this node.
      for (std::size_t i = 0; i < collector.reached(); ++i) {
        context.caches->hold_weakly_referred(maps->arenas[i]);
      }
    }
    // This arena is last in the list, because every nested collection has already popped its own.
    maps->arenas.pop_back();
  }
  if (!record) return std::unexpected(std::move(record.error()));
  // Counted once per validator that borrows from enclosing arenas.
  if (!lenders.empty()) ++context.caches->weak_links;
  return std::make_unique<UnevaluatedValidator<Record>>(
      std::move(arena), *record, std::move(lenders), context.location.join(kKeyword<Record>));
}

// ---- marking

// What the siblings evaluated, one flag per member or item, and the first name a pattern
// engine gave up on.
struct Marks {
  // One zeroed flag per member or item, indexed as in members() or items().
  explicit Marks(std::size_t size) : flags(size, 0) {}

  // Idempotent: count grows only on the first mark of an index, so all() means every index is
  // marked.
  void mark(std::size_t i) noexcept {
    if (flags[i] == 0) {
      flags[i] = 1;
      ++count;
    }
  }
  // The limit is clamped to the size. The maximum value marks everything.
  void mark_prefix(std::uint64_t limit) noexcept {
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(limit, flags.size()));
    for (std::size_t i = 0; i < end; ++i) mark(i);
  }
  // True for an empty instance, which lets callers skip all marking and checking.
  bool all() const noexcept { return count == flags.size(); }

  absl::InlinedVector<std::uint8_t, 64> flags;
  std::size_t count = 0;
  // Only the first failure is kept. Later failures on other names are dropped.
  std::optional<std::pair<PatternSearchError, std::string_view>> engine_failure;
};

template <typename Record>
void mark_record(const Record& record, const json::Value& instance, Marks& marks,
                 ValidationContext& context, bool use_unevaluated);

// A nested record, once per (record, instance) pair: that is how reference cycles end.
template <typename Record>
void enter(const Record* record, const json::Value& instance, Marks& marks,
           ValidationContext& context) {
  // A null record stands for an absent reference or branch, or a non-object target.
  if (record == nullptr || marks.all()) return;
  const GuardKey key{record, &instance};
  std::vector<GuardKey>& guard = context.unevaluated_guard;
  // The guard ends cycles and caps nesting at kMaxReferenceDepth. A pair already on the guard, or
  // one past the cap, contributes no marks.
  if (guard.size() >= kMaxReferenceDepth || std::ranges::find(guard, key) != guard.end()) return;
  // When the stack runs low, the same call continues on a fresh stack.
  if (json::stack_low()) [[unlikely]] {
    return json::on_next_stack([&] { enter(record, instance, marks, context); });
  }
  guard.push_back(key);
  // Nested records always count their own unevaluated keyword as evaluating the members or items
  // it accepts.
  mark_record(*record, instance, marks, context, true);
  guard.pop_back();
}

void mark_own(const PropertyValidators& record, const json::Value& instance, Marks& marks,
              ValidationContext& context, bool use_unevaluated) {
  std::span<const json::Member> members = instance.members();
  if (members.empty()) return;
  // Members and declared names are both in byte order: one cursor merges them.
  std::size_t declared = 0;
  const std::vector<std::string>& names = record.properties;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const json::Member& member = members[i];
    // Starts at 1 so that, once the declared names run out, a member is not taken as declared.
    // Example: names [a, c] and members [a, b, c]: a gives order 0; for b the cursor moves to c
    // and order is positive; then c gives 0.
    int order = 1;
    while (declared < names.size() &&
           (order = std::string_view(names[declared]).compare(member.name())) < 0) {
      ++declared;
    }
    // The already-marked check comes after the cursor step, so the merge stays in step with the
    // members.
    if (marks.flags[i] != 0) continue;
    if (order == 0) {
      marks.mark(i);
      continue;
    }
    bool matched = false;
    for (const PatternEntry<AnyNameMatcher>& entry : record.pattern_properties) {
      PatternSearchResult found = entry.matcher.matches(member.name());
      // A pattern the engine gave up on counts as not matching, and the remaining patterns are
      // still tried. Only the first such name is recorded.
      if (!found) {
        if (!marks.engine_failure)
          marks.engine_failure.emplace(std::move(found.error()), member.name());
        continue;
      }
      if (*found) {
        matched = true;
        break;
      }
    }
    // A matching pattern or any additionalProperties marks the member. The unevaluated subschema
    // marks it only when it is allowed and valid for this value.
    if (matched || record.additional ||
        (use_unevaluated && record.unevaluated &&
         record.unevaluated->is_valid(member.value, context))) {
      marks.mark(i);
    }
  }
  for (const auto& [name, dependent] : record.dependent) {
    if (instance.find(name) != nullptr) enter(dependent, instance, marks, context);
  }
}

void mark_own(const ItemValidators& record, const json::Value& instance, Marks& marks,
              ValidationContext& context, bool use_unevaluated) {
  // The "items" prefix and the "prefixItems" prefix both mark leading items. The remaining items
  // are marked by "contains" or the unevaluated subschema when they are valid under it.
  if (record.items_limit) marks.mark_prefix(*record.items_limit);
  if (record.prefix_items_limit) marks.mark_prefix(*record.prefix_items_limit);
  if (marks.all()) return;
  std::span<const json::Value> items = instance.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (marks.flags[i] != 0) continue;
    if ((record.contains && record.contains->is_valid(items[i], context)) ||
        (use_unevaluated && record.unevaluated &&
         record.unevaluated->is_valid(items[i], context))) {
      marks.mark(i);
    }
  }
}

template <typename Record>
void mark_record(const Record& record, const json::Value& instance, Marks& marks,
                 ValidationContext& context, bool use_unevaluated) {
  if constexpr (!kProperties<Record>) {
    // Every item is evaluated, so references and branches are skipped because they could add
    // nothing.
    if (record.items_all) {
      marks.mark_prefix(std::numeric_limits<std::uint64_t>::max());
      return;
    }
  }
  // References contribute first, then the record's own keywords, then the conditional, then
  // allOf/anyOf, then oneOf. Each later step is skipped once everything is marked.
  enter(record.ref_, instance, marks, context);
  enter(record.recursive_ref, instance, marks, context);
  enter(record.dynamic_ref, instance, marks, context);
  if (marks.all()) return;
  mark_own(record, instance, marks, context, use_unevaluated);
  if (const auto& conditional = record.conditional) {
    // A valid condition lets the "if" record and the "then" record contribute. Otherwise only
    // "else" does.
    if (conditional->condition.is_valid(instance, context)) {
      enter(conditional->if_, instance, marks, context);
      enter(conditional->then_, instance, marks, context);
    } else {
      enter(conditional->else_, instance, marks, context);
    }
  }
  // Every valid allOf or anyOf branch contributes its marks.
  for (const auto* branches : {&record.all_of, &record.any_of}) {
    for (const InPlaceBranch<Record>& branch : *branches) {
      if (marks.all()) return;
      if (branch.node.is_valid(instance, context)) enter(branch.record, instance, marks, context);
    }
  }
  // oneOf contributes only when exactly one branch is valid. A second valid branch returns at
  // once, so none of them marks anything.
  const InPlaceBranch<Record>* only = nullptr;
  for (const InPlaceBranch<Record>& branch : record.one_of) {
    if (!branch.node.is_valid(instance, context)) continue;
    if (only != nullptr) return;
    only = &branch;
  }
  if (only != nullptr) enter(only->record, instance, marks, context);
}

std::size_t size_of(const json::Value& instance) {
  // An object counts its members. Anything else counts its items.
  return instance.is_object() ? instance.members().size() : instance.items().size();
}

}  // namespace

template <typename Record>
UnevaluatedValidator<Record>::UnevaluatedValidator(
    Arena arena, const Record* record,
    std::vector<std::weak_ptr<const RecordArena<Record>>> lenders, Location location)
    : UnevaluatedValidator::KeywordValidator(std::move(location)),
      arena_(std::move(arena)),
      record_(record),
      lenders_(std::move(lenders)) {}

template <typename Record>
absl::InlinedVector<typename UnevaluatedValidator<Record>::Arena, 2>
UnevaluatedValidator<Record>::hold_lenders() const {
  // Locks every lender for the duration of the call, so shared records in enclosing arenas stay
  // alive while marking. A lender already gone is an internal error.
  absl::InlinedVector<Arena, 2> held;
  for (const std::weak_ptr<const RecordArena<Record>>& lender : lenders_) {
    Arena arena = lender.lock();
    if (!arena) throw_internal_error("shared unevaluated records dropped");
    held.push_back(std::move(arena));
  }
  return held;
}

namespace {

// Whether the keyword is asked again while it marks this very instance: a cycle that consumes
// nothing came back to it, and like a reference target re-entered so it counts as valid there
// and reports nothing, in every operation alike.
template <typename Record>
bool reentered(const Record& record, const json::Value& instance,
               const ValidationContext& context) {
  return std::ranges::find(context.unevaluated_guard, GuardKey{&record, &instance}) !=
         context.unevaluated_guard.end();
}

// The marks of the validator's own record on the instance, with its own pair held meanwhile.
template <typename Record>
Marks own_marks(const Record& record, const json::Value& instance, ValidationContext& context,
                bool use_unevaluated) {
  // An empty instance returns before the guard is touched.
  Marks marks(size_of(instance));
  if (marks.all()) return marks;
  std::vector<GuardKey>& guard = context.unevaluated_guard;
  if (guard.capacity() == 0) guard.reserve(16);  // one allocation for the usual nesting
  // The validator's own pair is pushed, so a cycle that returns to this record on the same
  // instance stops in enter and is caught by reentered.
  guard.push_back(GuardKey{&record, &instance});
  // With use_unevaluated true, members already valid under the own subschema get marked and
  // skipped, with the same verdict. With false, each one stays unmarked, so it gets its own
  // evaluation node or trace.
  mark_record(record, instance, marks, context, use_unevaluated);
  guard.pop_back();
  return marks;
}

// Calls visit(index, name or item text source, value) for every unmarked member or item.
template <typename Visit>
bool for_each_unmarked(const json::Value& instance, const Marks& marks, Visit&& visit) {
  // The walk stops at the first visit that returns false.
  if (marks.all()) return true;
  if (instance.is_object()) {
    std::span<const json::Member> members = instance.members();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (marks.flags[i] == 0 && !visit(i, members[i].value)) return false;
    }
  } else {
    std::span<const json::Value> items = instance.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (marks.flags[i] == 0 && !visit(i, items[i])) return false;
    }
  }
  return true;
}

LazyLocation member_location(const LazyLocation& at, const json::Value& instance, std::size_t i) {
  // An object member is located by its name, an array item by its index.
  return instance.is_object() ? at.push(instance.members()[i].name())
                              : at.push(static_cast<std::uint64_t>(i));
}

std::string shown(const json::Value& instance, std::size_t i) {
  // A member is shown by its name, an item by its JSON text.
  return instance.is_object() ? std::string(instance.members()[i].name())
                              : json::to_json(instance.items()[i]);
}

}  // namespace

template <typename Record>
bool UnevaluatedValidator<Record>::valid(const json::Value& instance,
                                         ValidationContext& context) const {
  if (reentered(*record_, instance, context)) return true;
  const auto held = hold_lenders();
  Marks marks = own_marks(*record_, instance, context, true);
  // A pattern engine failure makes the instance invalid, whatever the unmarked members hold.
  if (marks.engine_failure) return false;
  return for_each_unmarked(instance, marks, [&](std::size_t, const json::Value& value) {
    return record_->unevaluated->is_valid(value, context);
  });
}

namespace {

template <typename Record>
BoxedValidationError unevaluated_error(std::vector<std::string> names, const json::Value& instance,
                                       const LazyLocation& at, const Location& location,
                                       const RefTracker* tracker) {
  if constexpr (kProperties<Record>) {
    return ValidationError::create(Kind::UnevaluatedProperties{std::move(names)}, instance, at,
                                   location, tracker);
  } else {
    return ValidationError::create(Kind::UnevaluatedItems{std::move(names)}, instance, at, location,
                                   tracker);
  }
}

}  // namespace

template <typename Record>
BoxedValidationError UnevaluatedValidator<Record>::first_error(
    const json::Value& instance, const LazyLocation& instance_location, const RefTracker* tracker,
    ValidationContext& context) const {
  // A pattern engine failure is reported instead of the unevaluated check. Otherwise every failing
  // name or item goes into a single error.
  if (reentered(*record_, instance, context)) return nullptr;
  const auto held = hold_lenders();
  Marks marks = own_marks(*record_, instance, context, true);
  if (marks.engine_failure) {
    auto& [failure, name] = *marks.engine_failure;
    return name_match_error(std::move(failure), name, instance_location, this->location(), tracker);
  }
  std::vector<std::string> failed;
  for_each_unmarked(instance, marks, [&](std::size_t i, const json::Value& value) {
    if (!record_->unevaluated->is_valid(value, context)) failed.push_back(shown(instance, i));
    return true;
  });
  if (failed.empty()) return nullptr;
  return unevaluated_error<Record>(std::move(failed), instance, instance_location, this->location(),
                                   tracker);
}

template <typename Record>
void UnevaluatedValidator<Record>::gather_errors(const json::Value& instance,
                                                 const LazyLocation& instance_location,
                                                 const RefTracker* tracker,
                                                 ValidationContext& context,
                                                 std::vector<BoxedValidationError>& errors) const {
  // At most one error is added, the same one first_error returns.
  if (BoxedValidationError error = first_error(instance, instance_location, tracker, context)) {
    errors.push_back(std::move(error));
  }
}

template <typename Record>
EvaluationResult UnevaluatedValidator<Record>::evaluation(const json::Value& instance,
                                                          const LazyLocation& instance_location,
                                                          const RefTracker* tracker,
                                                          ValidationContext& context) const {
  if (reentered(*record_, instance, context)) return EvaluationResult::valid();
  const auto held = hold_lenders();
  // Every unmarked member gets a child node. The engine-failure and unevaluated descriptions can
  // both appear in one result.
  Marks marks = own_marks(*record_, instance, context, false);
  std::vector<EvaluationNode> children;
  std::vector<std::string> failed;
  for_each_unmarked(instance, marks, [&](std::size_t i, const json::Value& value) {
    EvaluationNode& child = children.emplace_back(
        build_evaluation_node(*record_->unevaluated, value,
                              member_location(instance_location, instance, i), tracker, context));
    if (!child.valid) failed.push_back(shown(instance, i));
    return true;
  });
  std::vector<ErrorDescription> errors;
  if (marks.engine_failure) {
    auto& [failure, name] = *marks.engine_failure;
    errors.push_back(
        name_match_error(std::move(failure), name, instance_location, this->location(), tracker)
            ->describe());
  }
  if (!failed.empty()) {
    errors.push_back(unevaluated_error<Record>(std::move(failed), instance, instance_location,
                                               this->location(), tracker)
                         ->describe());
  }
  if (errors.empty()) return EvaluationResult::valid(std::move(children));
  return EvaluationResult::invalid(std::move(errors), std::move(children));
}

template <typename Record>
bool UnevaluatedValidator<Record>::traced(const json::Value& instance,
                                          const LazyLocation& instance_location,
                                          TraceCallback callback,
                                          ValidationContext& context) const {
  if (reentered(*record_, instance, context)) return true;
  const auto held = hold_lenders();
  Marks marks = own_marks(*record_, instance, context, false);
  // The trace call sits before `&& valid`, so every unmarked member is traced even after a
  // failure. The keyword reports once, after its children.
  bool valid = !marks.engine_failure;
  for_each_unmarked(instance, marks, [&](std::size_t i, const json::Value& value) {
    valid = record_->unevaluated->trace(value, member_location(instance_location, instance, i),
                                        callback, context) &&
            valid;
    return true;
  });
  callback.report(instance_location, this->location(), trace_outcome(valid));
  return valid;
}

// Both forms are instantiated here because their members are defined only in this file.
template class UnevaluatedValidator<PropertyValidators>;
template class UnevaluatedValidator<ItemValidators>;

// Entry point for unevaluatedProperties, taking the parent schema object as the place to collect
// from.
CompileResult compile_unevaluated_properties(const CompileContext& context,
                                             const json::Value& parent, const json::Value& value) {
  return compile_unevaluated<PropertyValidators>(context, parent, value);
}

// Entry point for unevaluatedItems, taking the parent schema object as the place to collect from.
CompileResult compile_unevaluated_items(const CompileContext& context, const json::Value& parent,
                                        const json::Value& value) {
  return compile_unevaluated<ItemValidators>(context, parent, value);
}

}  // namespace palomint::jsonschema
