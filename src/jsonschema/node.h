// Compiled schema nodes, the pending targets of recursive schemas, custom keywords and the
// compiled Validator.
#pragma once

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/keyword.h"
#include "jsonschema/location.h"
#include "jsonschema/output.h"
#include "referencing/draft.h"
#include "referencing/uri.h"

namespace palomint::jsonschema {

// The validator of the schema false.
class FalseValidator final : public LeafKeywordValidator<FalseValidator> {
 public:
  using LeafKeywordValidator::LeafKeywordValidator;

  bool holds(const json::Value&) const noexcept { return false; }
  ValidationErrorKind error_kind(const json::Value&) const {
    return ValidationErrorKind::FalseSchema{};
  }
};

// A text computed on first use and kept, safe to fill from several threads at once.
class OnceLocation {
 public:
  OnceLocation() noexcept = default;
  OnceLocation(OnceLocation&& other) noexcept
      : slot_(other.slot_.exchange(nullptr, std::memory_order_acq_rel)) {}
  OnceLocation& operator=(OnceLocation&& other) noexcept {
    Location* taken = other.slot_.exchange(nullptr, std::memory_order_acq_rel);
    delete slot_.exchange(taken, std::memory_order_acq_rel);
    return *this;
  }
  ~OnceLocation() { delete slot_.load(std::memory_order_acquire); }

  template <typename Make>
  const Location& get_or_init(Make&& make) const {
    if (Location* kept = slot_.load(std::memory_order_acquire)) return *kept;
    auto made = std::make_unique<Location>(std::forward<Make>(make)());
    Location* expected = nullptr;
    if (slot_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      return *made.release();
    }
    return *expected;  // another thread filled it first
  }

 private:
  mutable std::atomic<Location*> slot_{nullptr};
};

// One compiled keyword of a node.
struct KeywordNodeEntry {
  KeywordNodeEntry(BoxedValidator validator, Location location,
                   std::optional<referencing::SharedUri> absolute_location) noexcept
      : validator(std::move(validator)),
        location(std::move(location)),
        absolute_location(std::move(absolute_location)) {}

  BoxedValidator validator;
  Location location;
  // Absent under a "json-schema" base URI.
  std::optional<referencing::SharedUri> absolute_location;
  // The location under the absolute location, filled by the evaluation output.
  OnceLocation absolute_location_text;
};
// The compiler sorts entries into keyword-priority order.
static_assert(std::is_nothrow_move_constructible_v<KeywordNodeEntry> &&
              std::is_nothrow_move_assignable_v<KeywordNodeEntry>);

// The validators of one node: immutable once built and shared between nodes.
class SchemaNodeInner {
 public:
  struct Boolean {
    std::optional<FalseValidator> false_validator;  // none for the schema true
  };
  struct Keyword {
    std::vector<KeywordNodeEntry> entries;   // in keyword-priority order
    std::optional<json::Value> annotations;  // members no keyword of the draft knows
  };
  struct Array {
    std::vector<KeywordNodeEntry> entries;
  };
  using Data = std::variant<Boolean, Keyword, Array>;

  explicit SchemaNodeInner(Data data) noexcept : data_(std::move(data)) {}

  const Data& data() const noexcept { return data_; }
  bool is_boolean() const noexcept { return std::holds_alternative<Boolean>(data_); }
  // The false-schema validator of a Boolean false node; null otherwise.
  const FalseValidator* false_validator() const noexcept;
  // The entries of a Keyword or Array node; empty for a Boolean one.
  std::span<const KeywordNodeEntry> entries() const noexcept;
  // The unknown-keyword annotations of a Keyword node; null otherwise.
  const json::Value* annotations() const noexcept;
  // "Boolean", "Keyword" or "Array".
  std::string_view kind_name() const noexcept;
  // The node's location under its absolute path, filled by the evaluation output.
  const OnceLocation& absolute_location_text() const noexcept { return absolute_location_text_; }

 private:
  Data data_;
  OnceLocation absolute_location_text_;
};

// A compiled schema value. Copies share the validators.
class SchemaNode final : public Validate {
 public:
  // A "json-schema" base is dropped: nodes under it have no absolute path.
  SchemaNode(std::shared_ptr<const SchemaNodeInner> inner, Location location,
             std::optional<referencing::SharedUri> absolute_path);

  static SchemaNode boolean(bool value, Location location,
                            std::optional<referencing::SharedUri> absolute_path);
  static SchemaNode keywords(std::vector<KeywordNodeEntry> entries,
                             std::optional<json::Value> annotations, Location location,
                             std::optional<referencing::SharedUri> absolute_path);
  static SchemaNode array(std::vector<KeywordNodeEntry> entries, Location location,
                          std::optional<referencing::SharedUri> absolute_path);

  const SchemaNodeInner& inner() const noexcept { return *inner_; }
  const std::shared_ptr<const SchemaNodeInner>& shared_inner() const noexcept { return inner_; }
  const std::optional<referencing::SharedUri>& absolute_path() const noexcept {
    return absolute_path_;
  }

  PALOMINT_VALIDATE_OVERRIDES;
  const Location& location() const noexcept override { return location_; }

 private:
  std::shared_ptr<const SchemaNodeInner> inner_;
  Location location_;
  std::optional<referencing::SharedUri> absolute_path_;
};

// Stands for a node whose compilation has started; the compiler fills it exactly once.
// It holds the node weakly, so a recursive schema does not keep itself alive.
class PendingCell {
 public:
  PendingCell() = default;
  PendingCell(const PendingCell&) = delete;
  PendingCell& operator=(const PendingCell&) = delete;

  // Aborts with "pending node initialized twice" when already filled.
  void initialize(const SchemaNode& node);
  bool is_initialized() const noexcept { return initialized_; }
  // Both abort with "pending node accessed before initialization" while unfilled;
  // target() aborts with "pending schema target dropped" once the node is gone.
  const Location& location() const;
  SchemaNode target() const;

 private:
  bool initialized_ = false;
  std::weak_ptr<const SchemaNodeInner> inner_;
  Location location_;
  std::optional<referencing::SharedUri> absolute_path_;
};

// Once a bound has cut the walk, the value has no verdict and nothing more of it counts, so
// the walk ends there: every node met afterwards returns at once instead of walking the
// branches above the cut again.
inline bool walk_cut(const ValidationContext& context) noexcept {
  return context.first_cut != BoundCut::None;
}

// How a reference target is entered with an instance: followed; reached again while it is
// being validated against that very instance further up (a cycle that consumes nothing,
// which counts as valid there and reports nothing); or past the bound of nested references.
enum class TargetEntry : std::uint8_t { Follow, Reentered, TooDeep };

// Holds a target on the reference guard while it runs. The guard knows targets by their node,
// whatever shape a reference holds them in (its own node, a shared copy, a pending cell), so
// where a cycle is cut depends on the walk alone and not on which build compiled the node.
class TargetVisit {
 public:
  // `target` is the node's inner part, which every shape of a reference to it shares.
  TargetVisit(const void* target, const json::Value& instance, ValidationContext& context);
  TargetVisit(const TargetVisit&) = delete;
  TargetVisit& operator=(const TargetVisit&) = delete;
  ~TargetVisit();

  TargetEntry entry() const noexcept { return entry_; }
  // The bound that refused the target, when too deep.
  BoundCut cut() const noexcept { return cut_; }
  GuardKey key() const noexcept { return key_; }
  // Whether the target's verdict on an array or object depends on the pair alone, so it may
  // be remembered for the call: no other target or unevaluated keyword is under way with
  // that instance, so no cut above can reach into it.
  bool memoizable() const noexcept { return memoizable_; }

 private:
  ValidationContext& context_;
  GuardKey key_;
  TargetEntry entry_;
  BoundCut cut_ = BoundCut::None;
  bool memoizable_;
};

// The error of a target that `bound` refused.
[[nodiscard]] BoxedValidationError bound_cut_error(BoundCut bound, const json::Value& instance,
                                                   const LazyLocation& instance_location,
                                                   const Location& location,
                                                   const RefTracker* tracker);

// The verdict of a memoizable visit's pair kept in `memo` (a map of MemoVerdicts by pair):
// the one remembered where its walk fits below the bounds from here (`reused`), else
// `compute()`, remembered unless a bound has cut the call's walk (which then ends at once, so
// nothing after the cut is a verdict either).
template <typename Memo, typename Compute>
bool remembered_verdict(Memo& memo, const TargetVisit& visit, ValidationContext& context,
                        Compute&& compute, bool& reused) {
  reused = false;
  // The visit began a run of its own: the guard above it, without it.
  const GuardReach above{context.guard_runs.size() - 1, context.reference_guard.size() - 1};
  if (auto found = memo.find(visit.key()); found != memo.end()) {
    const GuardReach reached{above.runs + found->second.runs,
                             above.targets + found->second.targets};
    if (reached.runs <= kMaxReferenceDepth && reached.targets <= kMaxReferencesUnderWay) {
      context.deepest.runs = std::max(context.deepest.runs, reached.runs);
      context.deepest.targets = std::max(context.deepest.targets, reached.targets);
      reused = true;
      return found->second.valid;
    }
  }
  const GuardReach before = context.deepest;
  context.deepest = GuardReach{above.runs + 1, above.targets + 1};
  const bool valid = compute();
  const GuardReach reached = context.deepest;
  context.deepest =
      GuardReach{std::max(before.runs, reached.runs), std::max(before.targets, reached.targets)};
  if (!walk_cut(context)) {
    memo.insert_or_assign(visit.key(),
                          MemoVerdict{valid, static_cast<std::uint32_t>(reached.runs - above.runs),
                                      static_cast<std::uint32_t>(reached.targets - above.targets)});
  }
  return valid;
}

// The is_valid verdict of a memoizable visit's pair, remembered for the call.
template <typename Compute>
bool remembered_validity(const TargetVisit& visit, ValidationContext& context, Compute&& compute) {
  bool reused = false;
  return remembered_verdict(context.validity_memo, visit, context, std::forward<Compute>(compute),
                            reused);
}

// The validator of a reference to a node still being compiled: a cycle in the schema.
// Re-entering the same target with the same instance counts as valid, so validation of a
// recursive schema ends.
class PendingTarget final
    : public CompositeKeywordValidator<PendingTarget, std::shared_ptr<const PendingCell>> {
 public:
  explicit PendingTarget(std::shared_ptr<const PendingCell> cell) noexcept
      : CompositeKeywordValidator(std::move(cell), Location()) {}

  const Location& location() const override { return children()->location(); }

  std::string debug_string() const;

 private:
  friend class KeywordValidator<PendingTarget>;

  PALOMINT_KEYWORD_OPERATIONS;
};

// A keyword registered by the request parser. Its errors carry no locations of their own.
class CustomKeyword {
 public:
  virtual ~CustomKeyword() = default;
  [[nodiscard]] virtual BoxedValidationError validate(const json::Value& instance) const = 0;
  virtual bool is_valid(const json::Value& instance) const = 0;
  virtual BoxedErrorIterator iter_errors(const json::Value& instance) const = 0;
  // True when a failure is to be reported in traces without making the result false.
  virtual bool never_fails_trace() const = 0;
};

class CustomKeywordValidator final : public Validate {
 public:
  CustomKeywordValidator(std::string name, std::unique_ptr<CustomKeyword> keyword,
                         Location location) noexcept
      : name_(std::move(name)), keyword_(std::move(keyword)), location_(std::move(location)) {}

  PALOMINT_VALIDATE_OVERRIDES;
  const Location& location() const noexcept override { return location_; }

 private:
  std::string name_;
  std::unique_ptr<CustomKeyword> keyword_;
  Location location_;
};

// A custom keyword's error placed at the wrapper: a Custom kind takes the keyword name, the
// instance is borrowed, the schema location is the wrapper's, and the evaluation path
// follows the schema location.
[[nodiscard]] BoxedValidationError convert_custom_keyword_error(
    BoxedValidationError error, const json::Value& instance, const LazyLocation& instance_location,
    const Location& location, std::string_view keyword);

// One top-level trace: the node's keyword events, then one event at the empty location with
// the overall outcome; where a bound cut the walk, no verdict and no such event, but the
// bound that cut first.
[[nodiscard]] std::expected<bool, BoundCut> trace_root(const SchemaNode& root,
                                                       const json::Value& instance,
                                                       TraceCallback callback);

// A compiled schema: the root node and the draft of the options (2020-12 when they set none).
class Validator {
 public:
  // `shared` holds what the root reaches without holding it, for nodes shared with other
  // validators.
  Validator(SchemaNode root, referencing::Draft draft,
            std::shared_ptr<const void> shared = nullptr) noexcept
      : root_(std::move(root)), draft_(draft), shared_(std::move(shared)) {}

  const SchemaNode& root() const noexcept { return root_; }
  referencing::Draft draft() const noexcept { return draft_; }

  // A walk that a reference bound cut has no verdict: it never passes, and its error (first,
  // or among the rest) names the bound, however the keywords above the cut took it.
  bool is_valid(const json::Value& instance) const;
  // The first error; it borrows the instance.
  [[nodiscard]] BoxedValidationError validate(const json::Value& instance) const;
  // Every error, gathered, in order; they borrow the instance.
  std::vector<BoxedValidationError> errors(const json::Value& instance) const;
  EvaluationNode evaluate(const json::Value& instance) const;
  // False where a bound cut the walk.
  bool trace(const json::Value& instance, TraceCallback callback) const {
    return trace_root(root_, instance, callback).value_or(false);
  }

 private:
  SchemaNode root_;
  referencing::Draft draft_;
  std::shared_ptr<const void> shared_;
};

}  // namespace palomint::jsonschema
