// The interface that every keyword validator and node implements, the mutable record of one
// validation call, and the trace protocol through which every keyword reached reports its
// outcome for keyword coverage.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/output.h"

namespace palomint::jsonschema {

enum class TraceOutcome : std::uint8_t { Valid = 0, Invalid = 1, NotApplicable = 2 };

constexpr TraceOutcome trace_outcome(bool valid) noexcept {
  return valid ? TraceOutcome::Valid : TraceOutcome::Invalid;
}

// Valid only during the callback that receives it.
struct TraceEvent {
  const LazyLocation& instance_location;
  // Held by the compiled validator: it stays where it is while the validator lives, so a
  // receiver may know it again by its address.
  const Location& keyword_location;
  TraceOutcome outcome;
};

class TraceCallback;

// Any callable that takes events, other than a callback itself.
template <typename F>
concept TraceReceiver =
    std::invocable<F&, const TraceEvent&> && !std::same_as<std::remove_cv_t<F>, TraceCallback>;

// A borrowed callable: two words, passed by value, never kept beyond the call it serves.
class TraceCallback {
 public:
  using Function = void (*)(void* context, const TraceEvent& event);

  constexpr TraceCallback(void* context, Function function) noexcept
      : context_(context), function_(function) {}
  // Borrows an lvalue callable; a temporary would dangle, so it does not bind.
  template <TraceReceiver F>
  TraceCallback(F& callable) noexcept  // NOLINT(google-explicit-constructor): a borrowed view
      : context_(const_cast<void*>(static_cast<const void*>(&callable))),
        function_(
            [](void* context, const TraceEvent& event) { (*static_cast<F*>(context))(event); }) {}

  void operator()(const TraceEvent& event) const { function_(context_, event); }
  void report(const LazyLocation& instance_location, const Location& keyword_location,
              TraceOutcome outcome) const {
    function_(context_, TraceEvent{instance_location, keyword_location, outcome});
  }

 private:
  void* context_;
  Function function_;
};

// A (target, instance) pair: a reference target's node (its inner part), or an unevaluated
// keyword's record, with the address of the instance within the validated document.
struct GuardKey {
  const void* target;
  const json::Value* instance;

  friend bool operator==(const GuardKey&, const GuardKey&) = default;
  template <typename H>
  friend H AbslHashValue(H state, const GuardKey& key) {
    return H::combine(std::move(state), key.target, key.instance);
  }
};

// How far one call may follow references, counted two ways: targets entered one after
// another with the same instance (a chain of references that consumes nothing), and the
// instances such runs of targets stand at (how deep the instance is followed through
// references). Schemas the compiler takes and documents from the readers stay below both;
// longer chains built by hand and deeper instances built elsewhere are rejected instead of
// exhausting the stack.
inline constexpr std::size_t kMaxReferenceDepth = 512;
// All targets under way at once, however the two counts above combine: a few hundred bytes
// of stack each, so one call stays within a few megabytes.
inline constexpr std::size_t kMaxReferencesUnderWay = 8 * kMaxReferenceDepth;

// Which of the bounds above refused a target: a walk it cut has no verdict.
enum class BoundCut : std::uint8_t { None, ChainRun, InstanceRuns, TargetsUnderWay };

// What a cut by `bound` says of it, naming the bound.
std::string bound_cut_text(BoundCut bound);

// How far the guard reached: runs of targets, and targets.
struct GuardReach {
  std::size_t runs = 0;
  std::size_t targets = 0;
};

// A verdict of is_valid kept for a (target, instance) pair, with how far beyond the guard
// above the pair its walk reached: it holds wherever that much more fits below the bounds,
// and nowhere else.
struct MemoVerdict {
  bool valid;
  std::uint32_t runs;
  std::uint32_t targets;
};

// MemoVerdicts by pair, the first few kept in place: most traced values meet only a handful
// of pairs, and a trace allocates nothing else. Looked up as the hash map is.
class SmallPairMemo {
 public:
  struct Entry {
    GuardKey first;
    MemoVerdict second;
  };

  const Entry* find(const GuardKey& key) const {
    for (std::size_t i = 0; i < few_count_; ++i) {
      if (few_[i].first == key) return &few_[i];
    }
    if (rest_.empty()) return nullptr;
    auto found = rest_.find(key);
    return found == rest_.end() ? nullptr : &found->second;
  }
  const Entry* end() const noexcept { return nullptr; }
  void insert_or_assign(const GuardKey& key, const MemoVerdict& verdict) {
    for (std::size_t i = 0; i < few_count_; ++i) {
      if (few_[i].first == key) {
        few_[i].second = verdict;
        return;
      }
    }
    if (few_count_ < kFew) {
      few_[few_count_++] = Entry{key, verdict};
    } else {
      rest_.insert_or_assign(key, Entry{key, verdict});
    }
  }

 private:
  static constexpr std::size_t kFew = 8;
  std::array<Entry, kFew> few_;  // the first few_count_ hold pairs
  std::size_t few_count_ = 0;
  FlatHashMap<GuardKey, Entry> rest_;
};

// The mutable record of one top-level validation call. Every instance handed through it
// must outlive it, since the guards and the memo key by instance address.
class ValidationContext {
 public:
  ValidationContext() = default;
  ValidationContext(const ValidationContext&) = delete;
  ValidationContext& operator=(const ValidationContext&) = delete;

  // Reference targets being validated against these instances right now.
  std::vector<GuardKey> reference_guard;
  // Where each run of the guard begins: a run is the targets entered one after another with
  // the same instance.
  std::vector<std::uint32_t> guard_runs;
  // The farthest the guard reached since the walk under way began: what a memo entry records.
  GuardReach deepest;
  // The bound that refused a target: once one has, the walk ends and no other is met.
  BoundCut first_cut = BoundCut::None;
  // Kept by the unevaluated keywords while they evaluate a subschema.
  std::vector<GuardKey> unevaluated_guard;
  // is_valid results of pending targets for array and object instances, where no cut above
  // could reach into them. absl's hash is seeded per process, and the map allocates only on
  // its first insertion.
  FlatHashMap<GuardKey, MemoVerdict> validity_memo;
  // Traces of reference targets for array and object instances, kept on the same terms: a
  // pair met again within one traced value reuses its verdict and reports nothing more.
  SmallPairMemo trace_memo;
  // Verdicts of the "regex" format by pattern text, so a repeated pattern is built once.
  json::TextMap<bool> regex_verdicts;
};

// The interface of every keyword validator and node. An iterator from iter_errors may use
// the context while it lives, but the instance location and tracker live only for the call.
class Validate {
 public:
  virtual ~Validate() = default;

  virtual BoxedErrorIterator iter_errors(const json::Value& instance,
                                         const LazyLocation& instance_location,
                                         const RefTracker* tracker,
                                         ValidationContext& context) const = 0;
  // The fast path: builds no errors and no locations.
  virtual bool is_valid(const json::Value& instance, ValidationContext& context) const = 0;
  // The first error, or null.
  [[nodiscard]] virtual BoxedValidationError validate(const json::Value& instance,
                                                      const LazyLocation& instance_location,
                                                      const RefTracker* tracker,
                                                      ValidationContext& context) const = 0;
  virtual EvaluationResult evaluate(const json::Value& instance,
                                    const LazyLocation& instance_location,
                                    const RefTracker* tracker,
                                    ValidationContext& context) const = 0;
  // The location that replaces the keyword's own in the evaluation output; only reference
  // keywords have one.
  virtual const Location* schema_location_override() const noexcept { return nullptr; }
  virtual const Location& location() const = 0;
  // Whether the keyword constrains instances of this JSON type.
  virtual bool applies_to_type(const json::Value&) const noexcept { return true; }
  // The validity of the instance, reporting trace events on the way.
  virtual bool trace(const json::Value& instance, const LazyLocation& instance_location,
                     TraceCallback callback, ValidationContext& context) const = 0;
};

// Declares the validator interface's operations, location() aside, in a class that implements
// them all itself (nodes and custom keywords).
#define PALOMINT_VALIDATE_OVERRIDES                                                                \
  BoxedErrorIterator iter_errors(const ::palomint::json::Value& instance,                          \
                                 const LazyLocation& instance_location, const RefTracker* tracker, \
                                 ValidationContext& context) const override;                       \
  bool is_valid(const ::palomint::json::Value& instance, ValidationContext& context)               \
      const override;                                                                              \
  [[nodiscard]] BoxedValidationError validate(                                                     \
      const ::palomint::json::Value& instance, const LazyLocation& instance_location,              \
      const RefTracker* tracker, ValidationContext& context) const override;                       \
  EvaluationResult evaluate(const ::palomint::json::Value& instance,                               \
                            const LazyLocation& instance_location, const RefTracker* tracker,      \
                            ValidationContext& context) const override;                            \
  bool trace(const ::palomint::json::Value& instance, const LazyLocation& instance_location,       \
             TraceCallback callback, ValidationContext& context) const override
using BoxedValidator = std::unique_ptr<Validate>;

// The trace of a keyword without subschemas: one event at its location, not applicable
// (and valid) when the keyword does not constrain the instance's type.
bool trace_leaf(const Validate& keyword, const json::Value& instance,
                const LazyLocation& instance_location, TraceCallback callback,
                ValidationContext& context);

}  // namespace palomint::jsonschema
