/*
 * Walks compiled schema nodes over a JSON instance in four modes: a stream of errors, a plain
 * verdict, the first error, and a trace that reports every keyword. A node is a Boolean, Keyword
 * or Array alternative, and each of its entries carries a validator plus an optional absolute
 * location that is stamped onto errors lacking one. References go through PendingTarget, which
 * resolves its node via a PendingCell that must be initialized first. A TargetVisit then pushes
 * the pair of target and instance onto the shared ValidationContext guard to catch cycles and
 * depth bounds. A bound cut is recorded as the context's first_cut, and the Validator entry points
 * make sure such a cut ends as a failure carrying the cut's error.
 */
#include "jsonschema/node.h"

#include <fmt/format.h>

#include <algorithm>

#include "json/internal_error.h"
#include "json/own_stack.h"
#include "jsonschema/traced_once.h"

namespace palomint::jsonschema {

namespace {

// Gives every error of the inner iterator the entry's absolute keyword location unless the
// error brought its own.
class WithAbsoluteLocation final : public ErrorIterator {
 public:
  WithAbsoluteLocation(BoxedErrorIterator inner, referencing::SharedUri uri) noexcept
      : inner_(std::move(inner)), uri_(std::move(uri)) {}
  // The end of the stream passes through unchanged, and an error that already has a location keeps
  // it.
  BoxedValidationError next() override {
    BoxedValidationError error = inner_->next();
    if (error && !error->absolute_keyword_location) error->absolute_keyword_location = uri_;
    return error;
  }
  // Adding a location does not change the number of errors, so size hints and skips go straight to
  // the inner iterator.
  ErrorSizeHint size_hint() const override { return inner_->size_hint(); }
  void skip(std::size_t count) override { inner_->skip(count); }

 private:
  BoxedErrorIterator inner_;
  referencing::SharedUri uri_;
};

// Errors travel outward through nested nodes and the first location set wins, so the innermost
// entry's location stays. When uri is empty, the error is left as it is.
void add_absolute_location(ValidationError& error,
                           const std::optional<referencing::SharedUri>& uri) {
  if (uri && !error.absolute_keyword_location) error.absolute_keyword_location = uri;
}

// Only arrays and objects can make a target visit memoizable.
bool is_container(const json::Value& instance) noexcept {
  return instance.is_array() || instance.is_object();
}

}  // namespace

// A keyword that does not apply to the instance's type is reported as not applicable and counts as
// a pass, without is_valid being called.
bool trace_leaf(const Validate& keyword, const json::Value& instance,
                const LazyLocation& instance_location, TraceCallback callback,
                ValidationContext& context) {
  if (!keyword.applies_to_type(instance)) {
    callback.report(instance_location, keyword.location(), TraceOutcome::NotApplicable);
    return true;
  }
  bool valid = keyword.is_valid(instance, context);
  callback.report(instance_location, keyword.location(), trace_outcome(valid));
  return valid;
}

// Non-null only for a Boolean node built from false; a true node and every keyword or array node
// give null.
const FalseValidator* SchemaNodeInner::false_validator() const noexcept {
  const Boolean* boolean = std::get_if<Boolean>(&data_);
  return boolean != nullptr && boolean->false_validator ? &*boolean->false_validator : nullptr;
}

// A Boolean node has no entries, so loops over entries do nothing for it.
std::span<const KeywordNodeEntry> SchemaNodeInner::entries() const noexcept {
  if (const Keyword* keyword = std::get_if<Keyword>(&data_)) return keyword->entries;
  if (const Array* array = std::get_if<Array>(&data_)) return array->entries;
  return {};
}

const json::Value* SchemaNodeInner::annotations() const noexcept {
  const Keyword* keyword = std::get_if<Keyword>(&data_);
  return keyword != nullptr && keyword->annotations ? &*keyword->annotations : nullptr;
}

// Indexed by the variant's alternative index, so the names must stay in the order in which the
// alternatives of data_ are declared.
std::string_view SchemaNodeInner::kind_name() const noexcept {
  static constexpr std::string_view kNames[] = {"Boolean", "Keyword", "Array"};
  return kNames[data_.index()];
}

SchemaNode::SchemaNode(std::shared_ptr<const SchemaNodeInner> inner, Location location,
                       std::optional<referencing::SharedUri> absolute_path)
    : inner_(std::move(inner)),
      location_(std::move(location)),
      absolute_path_(std::move(absolute_path)) {
  // A path under the json-schema scheme is dropped, so it never becomes an error's absolute
  // keyword location.
  if (absolute_path_ && (*absolute_path_)->scheme() == "json-schema") absolute_path_.reset();
}

SchemaNode SchemaNode::boolean(bool value, Location location,
                               std::optional<referencing::SharedUri> absolute_path) {
  SchemaNodeInner::Boolean boolean;
  // Only false gets a validator, holding a copy of the location taken before the location is moved
  // into the node. A true node has none and accepts every instance.
  if (!value) boolean.false_validator.emplace(location);
  return SchemaNode(std::make_shared<const SchemaNodeInner>(std::move(boolean)),
                    std::move(location), std::move(absolute_path));
}

SchemaNode SchemaNode::keywords(std::vector<KeywordNodeEntry> entries,
                                std::optional<json::Value> annotations, Location location,
                                std::optional<referencing::SharedUri> absolute_path) {
  return SchemaNode(std::make_shared<const SchemaNodeInner>(
                        SchemaNodeInner::Keyword{std::move(entries), std::move(annotations)}),
                    std::move(location), std::move(absolute_path));
}

SchemaNode SchemaNode::array(std::vector<KeywordNodeEntry> entries, Location location,
                             std::optional<referencing::SharedUri> absolute_path) {
  return SchemaNode(
      std::make_shared<const SchemaNodeInner>(SchemaNodeInner::Array{std::move(entries)}),
      std::move(location), std::move(absolute_path));
}

BoxedErrorIterator SchemaNode::iter_errors(const json::Value& instance,
                                           const LazyLocation& instance_location,
                                           const RefTracker* tracker,
                                           ValidationContext& context) const {
  // Every node is a level a walk descends into: where the stack runs low, the rest of
  // the subtree goes on another stack.
  if (json::stack_low()) [[unlikely]] {
    return json::call_on_next_stack<&SchemaNode::iter_errors>(*this, instance, instance_location,
                                                              tracker, context);
  }
  // Once walk_cut holds, this node reports no errors, and the Validator entry points add the cut's
  // error afterwards.
  if (walk_cut(context)) [[unlikely]] {
    return std::make_unique<EmptyErrorIterator>();
  }
  const SchemaNodeInner& inner = *inner_;
  // A Boolean node yields at most one error, so its single validate result is wrapped rather than
  // streamed.
  if (inner.is_boolean()) {
    BoxedValidationError error = validate(instance, instance_location, tracker, context);
    if (!error) return std::make_unique<EmptyErrorIterator>();
    return std::make_unique<SingleErrorIterator>(std::move(error));
  }
  std::span<const KeywordNodeEntry> entries = inner.entries();
  // A lone keyword entry is returned lazily, wrapped only when it has an absolute location. Array
  // nodes and nodes with several entries go through the eager loop below.
  if (entries.size() == 1 && !std::holds_alternative<SchemaNodeInner::Array>(inner.data())) {
    const KeywordNodeEntry& entry = entries.front();
    BoxedErrorIterator errors =
        entry.validator->iter_errors(instance, instance_location, tracker, context);
    if (!entry.absolute_location) return errors;
    return std::make_unique<WithAbsoluteLocation>(std::move(errors), *entry.absolute_location);
  }
  // Drains every entry's errors in entry order before returning, so the whole stream is produced
  // during this call. A cut stops the loop but keeps what was already gathered.
  std::vector<BoxedValidationError> gathered;
  for (const KeywordNodeEntry& entry : entries) {
    BoxedErrorIterator errors =
        entry.validator->iter_errors(instance, instance_location, tracker, context);
    while (BoxedValidationError error = errors->next()) {
      add_absolute_location(*error, entry.absolute_location);
      gathered.push_back(std::move(error));
    }
    if (walk_cut(context)) [[unlikely]] {
      break;
    }
  }
  return std::make_unique<ErrorListIterator>(std::move(gathered));
}

bool SchemaNode::is_valid(const json::Value& instance, ValidationContext& context) const {
  if (json::stack_low()) [[unlikely]] {
    return json::call_on_next_stack<&SchemaNode::is_valid>(*this, instance, context);
  }
  // A cut walk answers false, and Validator::is_valid also checks first_cut.
  if (walk_cut(context)) [[unlikely]] {
    return false;
  }
  const SchemaNodeInner& inner = *inner_;
  // A Boolean node is valid exactly when it has no false validator. Keyword entries stop at the
  // first failure.
  if (inner.is_boolean()) return inner.false_validator() == nullptr;
  for (const KeywordNodeEntry& entry : inner.entries()) {
    if (!entry.validator->is_valid(instance, context)) return false;
  }
  return true;
}

BoxedValidationError SchemaNode::validate(const json::Value& instance,
                                          const LazyLocation& instance_location,
                                          const RefTracker* tracker,
                                          ValidationContext& context) const {
  if (json::stack_low()) [[unlikely]] {
    return json::call_on_next_stack<&SchemaNode::validate>(*this, instance, instance_location,
                                                           tracker, context);
  }
  if (walk_cut(context)) [[unlikely]] {
    return nullptr;
  }
  const SchemaNodeInner& inner = *inner_;
  if (inner.is_boolean()) {
    const FalseValidator* false_validator = inner.false_validator();
    if (false_validator == nullptr) return nullptr;
    BoxedValidationError error =
        false_validator->validate(instance, instance_location, tracker, context);
    // A Boolean node stamps its own absolute path, while keyword errors take their entry's
    // location instead.
    add_absolute_location(*error, absolute_path_);
    return error;
  }
  // Returns the first error in entry order, so later entries do not run.
  for (const KeywordNodeEntry& entry : inner.entries()) {
    if (BoxedValidationError error =
            entry.validator->validate(instance, instance_location, tracker, context)) {
      add_absolute_location(*error, entry.absolute_location);
      return error;
    }
    if (walk_cut(context)) [[unlikely]] {
      break;
    }
  }
  return nullptr;
}

bool SchemaNode::trace(const json::Value& instance, const LazyLocation& instance_location,
                       TraceCallback callback, ValidationContext& context) const {
  if (json::stack_low()) [[unlikely]] {
    return json::call_on_next_stack<&SchemaNode::trace>(*this, instance, instance_location,
                                                        callback, context);
  }
  if (walk_cut(context)) [[unlikely]] {
    return false;
  }
  const SchemaNodeInner& inner = *inner_;
  if (inner.is_boolean()) {
    const FalseValidator* false_validator = inner.false_validator();
    return false_validator == nullptr ||
           false_validator->trace(instance, instance_location, callback, context);
  }
  // No short cut: every keyword reports, even after one has failed.
  bool valid = true;
  // The bitwise and keeps every entry running after a failure. A cut returns false at once instead
  // of the partial result.
  for (const KeywordNodeEntry& entry : inner.entries()) {
    valid &= entry.validator->trace(instance, instance_location, callback, context);
    if (walk_cut(context)) [[unlikely]] {
      return false;
    }
  }
  return valid;
}

// The cell is filled exactly once, after the target node exists. A second call, or any access
// before the first, throws an internal error.
void PendingCell::initialize(const SchemaNode& node) {
  if (initialized_) throw_internal_error("pending node initialized twice");
  // Held weakly, since target() locks it, so the cell does not keep the node alive; target()
  // throws if the node has been freed.
  inner_ = node.shared_inner();
  location_ = node.location();
  absolute_path_ = node.absolute_path();
  initialized_ = true;
}

const Location& PendingCell::location() const {
  if (!initialized_) throw_internal_error("pending node accessed before initialization");
  return location_;
}

SchemaNode PendingCell::target() const {
  if (!initialized_) throw_internal_error("pending node accessed before initialization");
  std::shared_ptr<const SchemaNodeInner> inner = inner_.lock();
  if (!inner) throw_internal_error("pending schema target dropped");
  return SchemaNode(std::move(inner), location_, absolute_path_);
}

// While the visit lives, it records the pair of target and instance on context.reference_guard. It
// picks Follow; Reentered when the same pair is already under way; or TooDeep when a bound is
// exceeded or the walk was already cut.
TargetVisit::TargetVisit(const void* target, const json::Value& instance,
                         ValidationContext& context)
    : context_(context), key_{target, &instance}, entry_(TargetEntry::Follow) {
  std::vector<GuardKey>& guard = context.reference_guard;
  // Instances only go down a chain, so those under way with this one are the last pairs.
  const auto other_with_it = [&](const std::vector<GuardKey>& pairs) {
    return !pairs.empty() && pairs.back().instance == &instance;
  };
  // Memoizable only for containers, and only when the last pair on neither guard has this
  // instance. A reentered pair passes, so a result found under such a chain could depend on the
  // pairs above it.
  memoizable_ =
      is_container(instance) && !other_with_it(guard) && !other_with_it(context.unevaluated_guard);
  if (walk_cut(context)) [[unlikely]] {
    entry_ = TargetEntry::TooDeep;
    cut_ = context.first_cut;
    return;
  }
  // The same target with the same instance forms a cycle. The pair is not pushed again, and every
  // caller treats it as no failure.
  if (std::find(guard.begin(), guard.end(), key_) != guard.end()) {
    entry_ = TargetEntry::Reentered;
    return;
  }
  // For each run of consecutive guard entries that share one instance, guard_runs holds the guard
  // index where that run starts.
  std::vector<std::uint32_t>& runs = context.guard_runs;
  const bool new_run = guard.empty() || guard.back().instance != &instance;
  // Example: with guard [(A,x),(B,y),(C,y)] and runs [0,1], entering D with y gives run = 3 - 1 =
  // 2 pairs already in the run. Entering with z instead starts a new run of 0, which is checked
  // against runs.size() of 2.
  const std::size_t run = new_run ? 0 : guard.size() - runs.back();
  // Bounds are checked in this order, and the first one exceeded is stored on the visit and as the
  // context's first_cut.
  const BoundCut cut = run >= kMaxReferenceDepth                      ? BoundCut::ChainRun
                       : new_run && runs.size() >= kMaxReferenceDepth ? BoundCut::InstanceRuns
                       : guard.size() >= kMaxReferencesUnderWay       ? BoundCut::TargetsUnderWay
                                                                      : BoundCut::None;
  if (cut != BoundCut::None) [[unlikely]] {
    entry_ = TargetEntry::TooDeep;
    cut_ = cut;
    context.first_cut = cut;
    return;
  }
  // Pushing happens only after every check passes, which matches the destructor popping only for
  // Follow.
  if (new_run) runs.push_back(static_cast<std::uint32_t>(guard.size()));
  guard.push_back(key_);
  // High-water marks of both stacks, kept across the whole walk.
  context.deepest.runs = std::max(context.deepest.runs, runs.size());
  context.deepest.targets = std::max(context.deepest.targets, guard.size());
}

TargetVisit::~TargetVisit() {
  // Only a Follow visit pushed a pair. After the pop, a run whose start index equals the new guard
  // size is empty and is removed. With runs [0,1] and guard size 2 after the pop, the run starting
  // at 1 still holds an entry and stays.
  if (entry_ != TargetEntry::Follow) return;
  std::vector<GuardKey>& guard = context_.reference_guard;
  guard.pop_back();
  if (context_.guard_runs.back() == guard.size()) context_.guard_runs.pop_back();
}

// The same text builds the cut error and identifies it again in names_cut and output_names_cut, so
// each wording lives only here. None yields an empty string.
std::string bound_cut_text(BoundCut bound) {
  switch (bound) {
    case BoundCut::ChainRun:
      return fmt::format("Reference nesting exceeds {} targets entered with one instance",
                         kMaxReferenceDepth);
    case BoundCut::InstanceRuns:
      return fmt::format("Reference nesting exceeds {} instance levels", kMaxReferenceDepth);
    case BoundCut::TargetsUnderWay:
      return fmt::format("Reference nesting exceeds {} targets under way", kMaxReferencesUnderWay);
    case BoundCut::None:
      break;
  }
  return {};
}

// Reported as a custom error of the $ref keyword at the target's schema location.
BoxedValidationError bound_cut_error(BoundCut bound, const json::Value& instance,
                                     const LazyLocation& instance_location,
                                     const Location& location, const RefTracker* tracker) {
  return ValidationError::create(ValidationErrorKind::Custom{"$ref", bound_cut_text(bound)},
                                 instance, instance_location, location, tracker);
}

// A reentered pair adds nothing, and a cut adds one error without entering the target.
void PendingTarget::gather_errors(const json::Value& instance,
                                  const LazyLocation& instance_location, const RefTracker* tracker,
                                  ValidationContext& context,
                                  std::vector<BoxedValidationError>& errors) const {
  const SchemaNode node = children()->target();
  const TargetVisit visit(&node.inner(), instance, context);
  switch (visit.entry()) {
    case TargetEntry::Reentered:
      return;
    case TargetEntry::TooDeep:
      errors.push_back(
          bound_cut_error(visit.cut(), instance, instance_location, node.location(), tracker));
      return;
    case TargetEntry::Follow:
      break;
  }
  // Gathered while the guard holds: a lazy iterator would recurse after it is lifted.
  BoxedErrorIterator found = node.iter_errors(instance, instance_location, tracker, context);
  while (BoxedValidationError error = found->next()) errors.push_back(std::move(error));
}

// A reentered pair passes and a cut fails. Results are remembered only for a memoizable visit;
// otherwise the node is checked on every call.
bool PendingTarget::valid(const json::Value& instance, ValidationContext& context) const {
  const SchemaNode node = children()->target();
  const TargetVisit visit(&node.inner(), instance, context);
  switch (visit.entry()) {
    case TargetEntry::Reentered:
      return true;
    case TargetEntry::TooDeep:
      return false;
    case TargetEntry::Follow:
      break;
  }
  if (!visit.memoizable()) return node.is_valid(instance, context);
  return remembered_validity(visit, context, [&] { return node.is_valid(instance, context); });
}

// Follows the same entry rules as gather_errors: reentry gives no error and a cut gives the cut
// error.
BoxedValidationError PendingTarget::first_error(const json::Value& instance,
                                                const LazyLocation& instance_location,
                                                const RefTracker* tracker,
                                                ValidationContext& context) const {
  const SchemaNode node = children()->target();
  const TargetVisit visit(&node.inner(), instance, context);
  switch (visit.entry()) {
    case TargetEntry::Reentered:
      return nullptr;
    case TargetEntry::TooDeep:
      return bound_cut_error(visit.cut(), instance, instance_location, node.location(), tracker);
    case TargetEntry::Follow:
      break;
  }
  return node.validate(instance, instance_location, tracker, context);
}

// A cut becomes an invalid result that holds the cut error's description.
EvaluationResult PendingTarget::evaluation(const json::Value& instance,
                                           const LazyLocation& instance_location,
                                           const RefTracker* tracker,
                                           ValidationContext& context) const {
  const SchemaNode node = children()->target();
  const TargetVisit visit(&node.inner(), instance, context);
  switch (visit.entry()) {
    case TargetEntry::Reentered:
      return EvaluationResult::valid();
    case TargetEntry::TooDeep:
      return EvaluationResult::invalid(
          {bound_cut_error(visit.cut(), instance, instance_location, node.location(), tracker)
               ->describe()});
    case TargetEntry::Follow:
      break;
  }
  return node.evaluate(instance, instance_location, tracker, context);
}

// Reentry passes and a cut fails, neither reporting anything. Otherwise traced_once runs the
// node's trace for this visit.
bool PendingTarget::traced(const json::Value& instance, const LazyLocation& instance_location,
                           TraceCallback callback, ValidationContext& context) const {
  const SchemaNode node = children()->target();
  const TargetVisit visit(&node.inner(), instance, context);
  switch (visit.entry()) {
    case TargetEntry::Reentered:
      return true;
    case TargetEntry::TooDeep:
      return false;
    case TargetEntry::Follow:
      break;
  }
  bool reused = false;
  return traced_once(visit, context, reused,
                     [&] { return node.trace(instance, instance_location, callback, context); });
}

std::string PendingTarget::debug_string() const {
  // Before initialization only the weak marker is printed, since target() would throw.
  if (!children()->is_initialized()) return "PendingTarget { inner: (Weak) }";
  SchemaNode node = children()->target();
  const auto& path = node.absolute_path();
  return fmt::format("PendingTarget {{ inner: (Weak), location: {}, absolute_path: {} }}",
                     node.location().debug_string(),
                     path ? fmt::format("Some(\"{}\")", path->text()) : std::string("None"));
}

// A null error passes through. Otherwise only the kind survives, with a custom kind renamed to the
// registered keyword. The rebuilt error takes this validator's schema location and borrows the
// instance, so the keyword's own locations are dropped.
BoxedValidationError convert_custom_keyword_error(BoxedValidationError error,
                                                  const json::Value& instance,
                                                  const LazyLocation& instance_location,
                                                  const Location& location,
                                                  std::string_view keyword) {
  if (!error) return nullptr;
  ValidationErrorKind kind = std::move(error->kind);
  if (auto* custom = kind.get_if<ValidationErrorKind::Custom>()) custom->keyword = keyword;
  error.reset();
  return std::make_unique<ValidationError>(EvaluationPath::from_schema_location(), std::move(kind),
                                           ErrorInstance::borrowed(instance),
                                           instance_location.to_location(), location);
}

BoxedErrorIterator CustomKeywordValidator::iter_errors(const json::Value& instance,
                                                       const LazyLocation& instance_location,
                                                       const RefTracker*,
                                                       ValidationContext&) const {
  // The keyword's errors are converted eagerly into a list, each placed at this validator's
  // location.
  BoxedErrorIterator errors = keyword_->iter_errors(instance);
  std::vector<BoxedValidationError> converted;
  while (BoxedValidationError error = errors->next()) {
    converted.push_back(convert_custom_keyword_error(std::move(error), instance, instance_location,
                                                     location_, name_));
  }
  return std::make_unique<ErrorListIterator>(std::move(converted));
}

bool CustomKeywordValidator::is_valid(const json::Value& instance, ValidationContext&) const {
  return keyword_->is_valid(instance);
}

BoxedValidationError CustomKeywordValidator::validate(const json::Value& instance,
                                                      const LazyLocation& instance_location,
                                                      const RefTracker*, ValidationContext&) const {
  return convert_custom_keyword_error(keyword_->validate(instance), instance, instance_location,
                                      location_, name_);
}

EvaluationResult CustomKeywordValidator::evaluate(const json::Value& instance,
                                                  const LazyLocation& instance_location,
                                                  const RefTracker* tracker,
                                                  ValidationContext& context) const {
  return evaluate_leaf(*this, instance, instance_location, tracker, context);
}

bool CustomKeywordValidator::trace(const json::Value& instance,
                                   const LazyLocation& instance_location, TraceCallback callback,
                                   ValidationContext&) const {
  // The real verdict is reported, but a keyword whose never_fails_trace holds still passes the
  // trace when invalid.
  bool valid = keyword_->is_valid(instance);
  callback.report(instance_location, location_, trace_outcome(valid));
  return valid || keyword_->never_fails_trace();
}

// Each trace gets a fresh context. When any bound was cut, the verdict is withheld, the cut is
// returned and the root report is skipped. Otherwise the root's outcome is reported last, at empty
// locations.
std::expected<bool, BoundCut> trace_root(const SchemaNode& root, const json::Value& instance,
                                         TraceCallback callback) {
  ValidationContext context;
  const LazyLocation root_location;
  const Location top_level;
  bool valid = root.trace(instance, root_location, callback, context);
  if (context.first_cut != BoundCut::None) return std::unexpected(context.first_cut);
  callback.report(root_location, top_level, trace_outcome(valid));
  return valid;
}

namespace {

// Recognizes the cut error by its keyword and by the exact text from bound_cut_text.
bool names_cut(const ValidationError& error, BoundCut bound) {
  return error.keyword() == "$ref" && error.message() == bound_cut_text(bound);
}

// A walk that a bound cut has no verdict, whatever a keyword above the cut made of it (a
// "not" would take it for a pass): it fails with the cut's error.
BoxedValidationError cut_error_at_root(const SchemaNode& root, const json::Value& instance,
                                       BoundCut bound) {
  return bound_cut_error(bound, instance, LazyLocation(), root.location(), nullptr);
}

// Whether an error of the output names the cut: a "not" above it may have dropped it. The
// output nests as deep as the walk, so it is searched without recursion.
bool output_names_cut(const EvaluationNode& output, BoundCut bound) {
  // Depth-first with an explicit stack, stopping at the first matching error.
  const std::string text = bound_cut_text(bound);
  std::vector<const EvaluationNode*> pending{&output};
  while (!pending.empty()) {
    const EvaluationNode& node = *pending.back();
    pending.pop_back();
    for (const ErrorDescription& error : node.errors) {
      if (error.keyword == "$ref" && error.message == text) return true;
    }
    for (const EvaluationNode& child : node.children) pending.push_back(&child);
  }
  return false;
}

}  // namespace

// Any cut fails the instance, even when the cut walk returned true.
bool Validator::is_valid(const json::Value& instance) const {
  ValidationContext context;
  return root_.is_valid(instance, context) && context.first_cut == BoundCut::None;
}

BoxedValidationError Validator::validate(const json::Value& instance) const {
  ValidationContext context;
  BoxedValidationError error = root_.validate(instance, LazyLocation(), nullptr, context);
  // With no cut, the result stands. With a cut, an error that is itself the cut error is kept; any
  // other error, or none, is replaced by the cut error at the root.
  if (context.first_cut == BoundCut::None || (error && names_cut(*error, context.first_cut))) {
    return error;
  }
  return cut_error_at_root(root_, instance, context.first_cut);
}

std::vector<BoxedValidationError> Validator::errors(const json::Value& instance) const {
  ValidationContext context;
  BoxedErrorIterator found = root_.iter_errors(instance, LazyLocation(), nullptr, context);
  std::vector<BoxedValidationError> errors = collect_errors(*found);
  const BoundCut cut = context.first_cut;
  // The cut error is appended only when no gathered error names it.
  if (cut != BoundCut::None &&
      std::ranges::none_of(errors, [&](const auto& error) { return names_cut(*error, cut); })) {
    errors.push_back(cut_error_at_root(root_, instance, cut));
  }
  return errors;
}

EvaluationNode Validator::evaluate(const json::Value& instance) const {
  ValidationContext context;
  EvaluationNode output = build_evaluation_node(root_, instance, LazyLocation(), nullptr, context);
  const BoundCut cut = context.first_cut;
  // An output that shows no cut error is marked invalid and given the cut error at the root.
  if (cut != BoundCut::None && !output_names_cut(output, cut)) {
    output.valid = false;
    output.errors.push_back(cut_error_at_root(root_, instance, cut)->describe());
  }
  return output;
}

}  // namespace palomint::jsonschema
