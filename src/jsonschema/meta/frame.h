// What every meta-schema check shares: the error builders, the three modes in which each
// meta-schema position is tested, the `anyOf` of the meta-schemas, the nesting bound, the
// memoised format tests, the simple type names and the per-thread scope stacks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/internal_error.h"
#include "json/text_map.h"
#include "json/thread_owned.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/types.h"

namespace palomint::jsonschema {

using MetaErrorList = std::vector<BoxedValidationError>;
using BranchErrorLists = std::vector<MetaErrorList>;

// ---- error builders: the instance is borrowed, the schema location is the literal path
// into the meta-schema, and there is no evaluation path.

BoxedValidationError meta_type_error(std::string_view path, Location location,
                                     const json::Value& value, JsonType expected);
// "/type", expecting an object or a boolean.
BoxedValidationError meta_root_type_error(Location location, const json::Value& value);
// MinItems with the limit 1.
BoxedValidationError meta_min_items_error(std::string_view path, Location location,
                                          const json::Value& value);
BoxedValidationError meta_unique_items_error(std::string_view path, Location location,
                                             const json::Value& value);
BoxedValidationError meta_minimum_error(std::string_view path, Location location,
                                        const json::Value& value, json::Value limit);
// ExclusiveMinimum at "/properties/multipleOf/exclusiveMinimum".
BoxedValidationError meta_multiple_of_minimum_error(Location location, const json::Value& value,
                                                    json::Value limit);
BoxedValidationError meta_format_error(std::string_view path, Location location,
                                       const json::Value& value, std::string_view format);
BoxedValidationError meta_any_of_error(std::string_view path, Location location,
                                       const json::Value& value, BranchErrorLists branches);
// Pattern, with its own copy of the pattern text.
BoxedValidationError meta_pattern_error(std::string_view path, Location location,
                                        const json::Value& value, std::string_view pattern);
// Required: the schema object has the exclusive bound without the plain one.
BoxedValidationError meta_dependency_error(std::string_view path, Location location,
                                           const json::Value& value, std::string_view missing);
// A schema nested deeper than the checks follow.
BoxedValidationError meta_nesting_error(Location location, const json::Value& value);

void push_branch_errors(BranchErrorLists& branches, MetaErrorList errors);

// The number 0, the limit of the meta-schemas' lower bounds.
json::Value meta_zero();

// ---- the three modes. A routine takes (value, location, sink) and returns whether the
// walk goes on: the boolean and first-error sinks stop at the first failure, the all-errors
// sink records it and goes on. A sink builds an error only when it keeps one.

// Deepest nesting of schemas a check follows, the compiler's own bound.
inline constexpr std::uint32_t kMaxMetaDepth = 512;

class MetaIsValid {
 public:
  explicit MetaIsValid(std::uint32_t depth = 0) noexcept : depth(depth) {}
  template <typename Build>
  bool fail(Build&&) noexcept {
    return false;
  }
  std::uint32_t depth;
};

class MetaFirstError {
 public:
  explicit MetaFirstError(std::uint32_t depth = 0) noexcept : depth(depth) {}
  template <typename Build>
  bool fail(Build&& build) {
    error = build();
    return false;
  }
  BoxedValidationError error;
  std::uint32_t depth;
};

class MetaAllErrors {
 public:
  explicit MetaAllErrors(MetaErrorList& errors, std::uint32_t depth = 0) noexcept
      : errors(&errors), depth(depth) {}
  template <typename Build>
  bool fail(Build&& build) {
    errors->push_back(build());
    return true;
  }
  MetaErrorList* errors;
  std::uint32_t depth;
};

// One more level of nested schema for as long as it lives.
template <typename Sink>
class MetaNesting {
 public:
  explicit MetaNesting(Sink& sink) noexcept : sink_(sink) { ++sink_.depth; }
  MetaNesting(const MetaNesting&) = delete;
  MetaNesting& operator=(const MetaNesting&) = delete;
  ~MetaNesting() { --sink_.depth; }
  bool too_deep() const noexcept { return sink_.depth > kMaxMetaDepth; }

 private:
  Sink& sink_;
};

// An `anyOf` of two meta-schema positions: the branches are tried in the boolean mode and,
// when both fail, each is collected in the all-errors mode into the one error's context.
template <typename Sink, typename Branch0, typename Branch1>
bool meta_any_of(std::string_view path, const json::Value& value, const LazyLocation& location,
                 Sink& sink, Branch0&& branch0, Branch1&& branch1) {
  if (MetaIsValid probe(sink.depth); branch0(value, location, probe)) return true;
  if (MetaIsValid probe(sink.depth); branch1(value, location, probe)) return true;
  return sink.fail([&] {
    BranchErrorLists branches;
    branches.reserve(2);
    auto collect = [&](auto& branch) {
      MetaErrorList errors;
      MetaAllErrors all(errors, sink.depth);
      branch(value, location, all);
      push_branch_errors(branches, std::move(errors));
    };
    collect(branch0);
    collect(branch1);
    return meta_any_of_error(path, location.to_location(), value, std::move(branches));
  });
}

// ---- member names of a meta-schema's "properties", found by length, then bytes.

template <typename Rule, std::size_t N>
class MetaRuleTable {
 public:
  static constexpr std::size_t kLongest = 21;
  explicit constexpr MetaRuleTable(const std::array<Rule, N>& rules) : rules_(rules) {
    for (std::size_t i = 0; i < N; ++i) {
      Bucket& bucket = buckets_[rules[i].name.size()];
      bucket.indices[bucket.count++] = static_cast<std::uint8_t>(i);
    }
  }
  constexpr const Rule* find(std::string_view name) const noexcept {
    if (name.size() > kLongest) return nullptr;
    const Bucket& bucket = buckets_[name.size()];
    for (std::uint8_t i = 0; i < bucket.count; ++i) {
      if (rules_[bucket.indices[i]].name == name) return &rules_[bucket.indices[i]];
    }
    return nullptr;
  }
  constexpr const std::array<Rule, N>& rules() const noexcept { return rules_; }

 private:
  struct Bucket {
    std::array<std::uint8_t, 8> indices{};
    std::uint8_t count = 0;
  };
  std::array<Rule, N> rules_;
  std::array<Bucket, kLongest + 1> buckets_{};
};

// ---- tests and data shared by the drafts

// "regex": the ECMA-262 translation accepts the text and, where the pattern needs the
// backtracking engine (look-around, back-reference), that engine compiles it. The last 16
// verdicts of the thread are kept.
bool meta_regex_is_valid(std::string_view text);

// A thread's verdicts of one URI format, by tested text.
using MetaFormatCache = json::TextMap<bool>;
void meta_format_cache_insert(MetaFormatCache& cache, std::string_view text, bool verdict);
// RFC 3986, ASCII only; "uri" requires a scheme, "uri-reference" also takes relative ones.
bool meta_parse_uri(std::string_view text, bool require_scheme);

bool is_simple_type_name(const json::Value& value) noexcept;
// The seven simple type names as one JSON array, parsed once per process: the options of
// the errors of "/definitions/simpleTypes/enum".
const json::Value& meta_simple_types();

// Marks a per-thread store in use for as long as it lives; re-entry is a broken invariant.
class MetaInUse {
 public:
  MetaInUse(bool& flag, const char* what) : flag_(flag) {
    if (flag_) throw_internal_error(what);
    flag_ = true;
  }
  MetaInUse(const MetaInUse&) = delete;
  MetaInUse& operator=(const MetaInUse&) = delete;
  ~MetaInUse() { flag_ = false; }

 private:
  bool& flag_;
};

// ---- per-thread scope stacks of the checks that follow "$dynamicRef" and "$recursiveRef":
// entries are pushed and popped only by `MetaScopePush`, so an early return can never
// leave one behind.

template <typename Entry>
class MetaScopeStack {
 public:
  // The calling thread's stack, made on its first need (never null); std::bad_alloc where it
  // cannot be.
  static MetaScopeStack* of_thread() {
    static json::ThreadOwned<MetaScopeStack> owned;
    return &owned.get_or_throw();
  }

  // Reads the entries, oldest first, while no push or pop can happen.
  template <typename Visit>
  void for_each(Visit&& visit) const {
    Borrow borrow(*this, false);
    for (const Entry& entry : entries_) visit(entry);
  }
  // The oldest entry that `match` accepts, copied out before the stack is released.
  template <typename Match>
  std::optional<Entry> find_first(Match&& match) const {
    Borrow borrow(*this, false);
    for (const Entry& entry : entries_) {
      if (match(entry)) return entry;
    }
    return std::nullopt;
  }
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  template <typename>
  friend class MetaScopePush;

  // One access at a time may change the list; readers may share it.
  class Borrow {
   public:
    Borrow(const MetaScopeStack& stack, bool exclusive) : stack_(stack), exclusive_(exclusive) {
      if (exclusive ? stack.borrows_ != 0 : stack.borrows_ < 0) {
        throw_internal_error("meta-schema scope stack already in use");
      }
      stack_.borrows_ += exclusive ? -1 : 1;
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;
    ~Borrow() { stack_.borrows_ += exclusive_ ? 1 : -1; }

   private:
    const MetaScopeStack& stack_;
    bool exclusive_;
  };

  void push(Entry entry) {
    Borrow borrow(*this, true);
    entries_.push_back(std::move(entry));
  }
  void pop() {
    Borrow borrow(*this, true);
    entries_.pop_back();
  }

  std::vector<Entry> entries_;
  mutable int borrows_ = 0;  // -1 held for a change, n > 0 held by n readers
};

// Pushes one entry on the calling thread's stack for as long as it lives.
template <typename Entry>
class MetaScopePush {
 public:
  explicit MetaScopePush(Entry entry) : stack_(*MetaScopeStack<Entry>::of_thread()) {
    stack_.push(std::move(entry));
  }
  MetaScopePush(const MetaScopePush&) = delete;
  MetaScopePush& operator=(const MetaScopePush&) = delete;
  ~MetaScopePush() { stack_.pop(); }

 private:
  MetaScopeStack<Entry>& stack_;
};

// A check of one meta-schema position in one mode, as the scope stacks name it.
template <typename Sink>
using MetaCheckFunction = bool (*)(const json::Value&, const LazyLocation&, Sink&);

// "$dynamicAnchor" scope (2020-12): the anchor's text and the resource's check.
template <typename Sink>
struct DynamicScopeEntry {
  std::string_view anchor;
  MetaCheckFunction<Sink> check;
};

// "$recursiveAnchor" scope (2019-09): the check, flagged when its resource is an anchor.
template <typename Sink>
struct RecursiveScopeEntry {
  MetaCheckFunction<Sink> check;
  bool anchor;
};

// A (check, instance) pair under way at a reference site; instances are told apart by
// address only.
struct MetaGuardPair {
  std::uintptr_t check;
  const json::Value* instance;
};

// Enters the per-thread recursion guard for as long as it lives, unless the pair is already
// under way, in which case the site counts as satisfied and calls nothing.
class MetaRecursionGuard {
 public:
  template <typename Sink>
  MetaRecursionGuard(MetaCheckFunction<Sink> check, const json::Value& instance) {
    enter(reinterpret_cast<std::uintptr_t>(check), &instance);
  }
  MetaRecursionGuard(const MetaRecursionGuard&) = delete;
  MetaRecursionGuard& operator=(const MetaRecursionGuard&) = delete;
  bool already_under_way() const noexcept { return !push_.has_value(); }

 private:
  void enter(std::uintptr_t check, const json::Value* instance) {
    const bool held = MetaScopeStack<MetaGuardPair>::of_thread()
                          ->find_first([&](const MetaGuardPair& pair) {
                            return pair.check == check && pair.instance == instance;
                          })
                          .has_value();
    if (!held) push_.emplace(MetaGuardPair{check, instance});
  }
  std::optional<MetaScopePush<MetaGuardPair>> push_;
};

}  // namespace palomint::jsonschema
