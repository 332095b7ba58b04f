#include "openapi/schema/triviality.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>

#include "json/numbers.h"
#include "jsonschema/compiler.h"
#include "jsonschema/regex/regex_syntax.h"
#include "jsonschema/types.h"
#include "openapi/schema/hydration.h"
#include "referencing/pointer.h"
#include "referencing/vocabulary.h"

namespace palomint::openapi {

namespace {

using jsonschema::JsonType;
using jsonschema::RegexNode;

// Schemas nested (or referenced) deeper than this count as ordinary.
constexpr int kMaxNesting = 256;
constexpr std::uint8_t kAllTypes = 127;

// How a draft reads a keyword some draft defines.
enum class Reading : std::uint8_t {
  Asserts,  // wherever it stands
  Silent,   // nowhere: the draft does not define it, or only annotates with it
  Beside,   // only beside a neighbour ("then" beside "if")
};

// Per draft, by the place of the keyword in referencing::kKnownKeywords.
using KeywordReadings = std::array<Reading, referencing::kKnownKeywords.size()>;

// The draft of a draft code; no draft falls back to 2020-12, as the compiler's does.
referencing::Draft draft_of(std::uint8_t code) {
  return code <= static_cast<std::uint8_t>(referencing::Draft::Unknown)
             ? static_cast<referencing::Draft>(code)
             : referencing::Draft::Draft202012;
}

const KeywordReadings& keyword_readings(referencing::Draft draft) {
  static const std::array<KeywordReadings, 6> tables = [] {
    std::array<KeywordReadings, 6> out{};
    const json::Value alone = json::Value::object({});
    for (std::size_t code = 0; code < out.size(); ++code) {
      const auto d = static_cast<referencing::Draft>(code);
      const referencing::VocabularySet vocabularies = referencing::default_vocabularies(d);
      for (std::size_t i = 0; i < referencing::kKnownKeywords.size(); ++i) {
        const std::string_view name = referencing::kKnownKeywords[i].name;
        out[code][i] = !jsonschema::keyword_asserts(name, d, vocabularies)      ? Reading::Silent
                       : jsonschema::keyword_neighbours_present(name, alone, d) ? Reading::Asserts
                                                                                : Reading::Beside;
      }
    }
    return out;
  }();
  return tables[static_cast<std::size_t>(draft)];
}

// Targets whose references are being followed, by identity; a target met again is a cycle.
using RefChain = FlatHashSet<const json::Value*>;

// What a walk that remembers its answers has looked at, beyond the schemas themselves: the
// shifts of its starting depth under which every depth test it made (its own and those of the
// remembered answers it took) comes out the same, so that it would take the same steps and
// give the same answer; and whether a depth bound cut something a true answer rests on.
struct Consulted {
  static constexpr int kUnbounded = std::numeric_limits<int>::max() / 2;
  int low = -kUnbounded;
  int high = kUnbounded;
  bool cut = false;

  void depth_test(int depth, bool too_deep) {
    if (too_deep) {
      low = std::max(low, kMaxNesting + 1 - depth);
      cut = true;
    } else {
      high = std::min(high, kMaxNesting - depth);
    }
  }
};

// A walk over one schema: the root to follow references in (none for the plain tests), the
// chain of targets being followed or the answers remembered for the targets (one of them where
// there is a root), what the walk consulted (only where it remembers), the current nesting
// depth, and the draft codes whose silent keywords count as annotations (none for the
// draft-free tests): the schema's own, and that of the reference targets; and whether the walk
// is inside the root, where schemas outlive the answers and may be remembered by address.
struct Walk {
  const json::Value* root = nullptr;
  RefChain* chain = nullptr;
  ReferenceAnswers* answers = nullptr;
  Consulted* consulted = nullptr;
  int depth = 0;
  std::optional<std::uint8_t> draft;
  std::optional<std::uint8_t> target_draft;
  bool in_root = false;
};

// What the walk's draft reads of one schema object; one serves every test of that object.
class DraftReader {
 public:
  DraftReader(const json::Value& schema, const Walk& walk) : schema_(schema), draft_(walk.draft) {}

  const json::Value& schema() const noexcept { return schema_; }

  // Whether the draft reads nothing of the member: a keyword the draft does not define or
  // reads only beside a neighbour the schema lacks, or a sibling of an early draft's "$ref".
  bool silent(std::string_view name) const {
    if (!draft_) return false;
    if (*draft_ < 3 && name != "$ref") {
      // Looked up once, where a member first asks.
      if (hidden_ == kUnknown) hidden_ = schema_.find("$ref") != nullptr ? kYes : kNo;
      if (hidden_ == kYes) return true;
    }
    return asserts_nothing(schema_, name, *draft_);
  }
  // A member that constrains nothing: an annotation, or one the draft does not read.
  bool ignored(std::string_view name) const { return is_annotation_key(name) || silent(name); }
  // The member, unless the draft does not read it.
  const json::Value* read(std::string_view name) const {
    const json::Value* value = schema_.find(name);
    return value != nullptr && !silent(name) ? value : nullptr;
  }

 private:
  const json::Value& schema_;
  std::optional<std::uint8_t> draft_;
  // Whether an early draft's "$ref" hides the siblings.
  enum Known : std::uint8_t { kUnknown, kYes, kNo };
  mutable Known hidden_ = kUnknown;
};

// The same walk without references, as the tests that do not follow them take it; its depth
// tests still count as consulted.
Walk without_references(const Walk& walk) {
  return Walk{nullptr, nullptr, nullptr, walk.consulted, walk.depth, walk.draft, walk.target_draft};
}

class Descent {
 public:
  explicit Descent(Walk& walk) : walk_(walk) { ++walk_.depth; }
  ~Descent() { --walk_.depth; }
  Descent(const Descent&) = delete;
  Descent& operator=(const Descent&) = delete;
  bool too_deep() const noexcept {
    const bool deep = walk_.depth > kMaxNesting;
    if (walk_.consulted != nullptr) walk_.consulted->depth_test(walk_.depth, deep);
    return deep;
  }

 private:
  Walk& walk_;
};

bool accepts(const json::Value& schema, Walk& walk);
bool rejects(const json::Value& schema, Walk& walk);

bool is_true(const json::Value* value) noexcept {
  return value != nullptr && value->is_bool() && value->as_bool();
}

bool instance_in(const json::Value& value, std::uint8_t bits) {
  switch (value.kind()) {
    case json::Kind::Null:
      return (bits & JsonType::Null) != 0;
    case json::Kind::Boolean:
      return (bits & JsonType::Boolean) != 0;
    case json::Kind::String:
      return (bits & JsonType::String) != 0;
    case json::Kind::Array:
      return (bits & JsonType::Array) != 0;
    case json::Kind::Object:
      return (bits & JsonType::Object) != 0;
    case json::Kind::Number:
      if (json::number_text_is_integer(value.number_text())) {
        return (bits & (JsonType::Integer | JsonType::Number)) != 0;
      }
      return (bits & JsonType::Number) != 0;
  }
  return false;
}

// The bits of a "type" that names only known types; none for anything else.
std::optional<std::uint8_t> declared_type_bits(const DraftReader& reading) {
  const json::Value* type = reading.read("type");
  if (type == nullptr) return std::nullopt;
  if (type->is_string()) {
    JsonType bit = JsonType::from_name(type->as_string());
    if (bit == JsonType::None) return std::nullopt;
    return bit.bits();
  }
  if (!type->is_array()) return std::nullopt;
  std::uint8_t bits = 0;
  for (const json::Value& item : type->items()) {
    JsonType bit = item.is_string() ? JsonType::from_name(item.as_string()) : JsonType();
    if (bit == JsonType::None) return std::nullopt;
    bits |= bit.bits();
  }
  return bits;
}

bool all_accept(std::span<const json::Value> schemas, Walk& walk) {
  return std::all_of(schemas.begin(), schemas.end(),
                     [&](const json::Value& item) { return accepts(item, walk); });
}

bool member_cannot_fail(std::string_view name, const json::Value& value, Walk& walk) {
  bool through_refs = walk.root != nullptr;
  if (name == "not") {
    Walk plain = without_references(walk);
    return rejects(value, plain);
  }
  if (name == "items") {
    if (through_refs && value.is_array()) return all_accept(value.items(), walk);
    return accepts(value, walk);
  }
  if (name == "additionalItems" || name == "unevaluatedItems" || name == "additionalProperties" ||
      name == "unevaluatedProperties") {
    return accepts(value, walk);
  }
  if (name == "properties" || name == "patternProperties") {
    if (!value.is_object()) return false;
    if (!through_refs) return value.empty();
    return std::all_of(value.members().begin(), value.members().end(),
                       [&](const json::Member& member) { return accepts(member.value, walk); });
  }
  return false;
}

// The members member_cannot_fail can hold for; every other member fails by its name.
bool may_hold(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kApplicators = {
      "not",
      "items",
      "additionalItems",
      "unevaluatedItems",
      "additionalProperties",
      "unevaluatedProperties",
      "properties",
      "patternProperties",
  };
  return std::find(kApplicators.begin(), kApplicators.end(), name) != kApplicators.end();
}

bool others(const DraftReader& reading, std::optional<std::string_view> excluded, Walk& walk) {
  auto looked_at = [&](const json::Member& member) {
    return member.name() != excluded && !reading.ignored(member.name());
  };
  // A member that fails by its name decides before any walk into the others.
  for (const json::Member& member : reading.schema().members()) {
    if (!may_hold(member.name()) && looked_at(member)) return false;
  }
  for (const json::Member& member : reading.schema().members()) {
    if (may_hold(member.name()) && looked_at(member) &&
        !member_cannot_fail(member.name(), member.value, walk)) {
      return false;
    }
  }
  return true;
}

bool types_cover(std::span<const json::Value> elements, Walk& walk) {
  if (elements.empty()) return false;
  Walk plain = without_references(walk);
  std::uint8_t bits = 0;
  for (const json::Value& element : elements) {
    if (!element.is_object() || element.empty()) continue;
    const DraftReader reading(element, plain);
    const json::Value* type = reading.read("type");
    if (type == nullptr || !type->is_string()) continue;
    bool plain_type = std::all_of(
        element.members().begin(), element.members().end(), [&](const json::Member& member) {
          return member.name() == "type" || reading.ignored(member.name()) ||
                 member_cannot_fail(member.name(), member.value, plain);
        });
    if (plain_type) bits |= JsonType::from_name(type->as_string()).bits();
  }
  return bits == kAllTypes;
}

bool is_reference_only(const DraftReader& reading) {
  const json::Value& schema = reading.schema();
  const json::Value* ref = schema.find("$ref");
  if (ref == nullptr || !ref->is_string()) return false;
  return std::all_of(schema.members().begin(), schema.members().end(), [&](const json::Member& m) {
    return m.name() == "$ref" || reading.ignored(m.name());
  });
}

// A test whose failure no true answer rests on (an "anyOf" element before the one that
// accepts, a "oneOf" element that rejects): a cut inside it is forgotten when it fails. Only
// the walk that follows references forgets; in the tests without references, a rejection may
// rest on an acceptance that a cut made fail.
class Attempt {
 public:
  explicit Attempt(const Walk& walk)
      : consulted_(walk.root != nullptr ? walk.consulted : nullptr),
        cut_(consulted_ != nullptr && consulted_->cut) {}
  void failed() const {
    if (consulted_ != nullptr) consulted_->cut = cut_;
  }

 private:
  Consulted* consulted_;
  bool cut_;
};

// The target's answer at the walk's depth: remembered, or worked out and remembered with the
// depths at which it holds. No cycle needs cutting: a target met again is met deeper, and the
// depth bound ends every descent.
bool remembered_answer(const json::Value& target, Walk& walk) {
  ReferenceAnswers& answers = *walk.answers;
  Consulted& outer = *walk.consulted;
  const ReferenceAnswers::Answer* known = answers.find(target, walk.depth);
  Consulted inner;
  bool value = false;
  if (known != nullptr) {
    inner.low = known->low - walk.depth;
    inner.high = known->high - walk.depth;
    inner.cut = known->cut;
    value = known->value;
  } else {
    walk.consulted = &inner;
    value = accepts(target, walk);
    walk.consulted = &outer;
    answers.remember(target, {walk.depth + inner.low, walk.depth + inner.high, value, inner.cut});
  }
  outer.low = std::max(outer.low, inner.low);
  outer.high = std::min(outer.high, inner.high);
  outer.cut = outer.cut || inner.cut;
  return value;
}

bool follow_reference(const json::Value& schema, Walk& walk) {
  const json::Value* target = walk.answers != nullptr && walk.in_root
                                  ? walk.answers->target_of(schema)
                                  : follow_fragment(*walk.root, schema.find("$ref")->as_string());
  if (target == nullptr) return false;
  // A target keeps the dialect of the document it sits in.
  const std::optional<std::uint8_t> draft = walk.draft;
  const bool in_root = walk.in_root;
  walk.draft = walk.target_draft;
  walk.in_root = true;
  bool answer = false;
  if (walk.answers != nullptr) {
    answer = remembered_answer(*target, walk);
  } else if (!walk.chain->contains(target)) {
    walk.chain->insert(target);
    answer = accepts(*target, walk);
    walk.chain->erase(target);
  }
  walk.draft = draft;
  walk.in_root = in_root;
  return answer;
}

bool accepts(const json::Value& schema, Walk& walk) {
  Descent descent(walk);
  if (descent.too_deep()) return false;
  if (schema.is_bool()) return schema.as_bool();
  if (!schema.is_object()) return false;
  if (schema.empty()) return true;
  const DraftReader reading(schema, walk);
  if (walk.root != nullptr && is_reference_only(reading)) return follow_reference(schema, walk);

  const json::Value* not_schema = reading.read("not");
  if (not_schema != nullptr && not_schema->is_bool() && !not_schema->as_bool()) {
    return others(reading, "not", walk);
  }
  const json::Value* any_of = reading.read("anyOf");
  if (any_of != nullptr && any_of->is_array()) {
    std::span<const json::Value> items = any_of->items();
    bool some = std::any_of(items.begin(), items.end(), [&](const json::Value& item) {
      const Attempt attempt(walk);
      if (accepts(item, walk)) return true;
      attempt.failed();
      return false;
    });
    if (some || types_cover(items, walk)) return others(reading, "anyOf", walk);
  }
  const json::Value* all_of = reading.read("allOf");
  if (all_of != nullptr && all_of->is_array() && all_accept(all_of->items(), walk)) {
    return others(reading, "allOf", walk);
  }
  const json::Value* one_of = reading.read("oneOf");
  if (one_of != nullptr && one_of->is_array() && !one_of->empty()) {
    std::size_t accepting = 0;
    bool rest_reject = true;
    for (const json::Value& item : one_of->items()) {
      const Attempt attempt(walk);
      if (accepts(item, walk)) {
        ++accepting;
        continue;
      }
      // An element that rejects every instance accepts none at any depth where it rejects.
      attempt.failed();
      if (!rejects(item, walk)) rest_reject = false;
    }
    if (accepting == 1 && rest_reject) return others(reading, "oneOf", walk);
  }
  const json::Value* nullable = schema.find("nullable");
  if (nullable != nullptr ? is_true(nullable) : is_true(schema.find("x-nullable"))) {
    bool only_annotations = std::all_of(
        schema.members().begin(), schema.members().end(),
        [&](const json::Member& m) { return m.name() == "nullable" || reading.ignored(m.name()); });
    if (only_annotations) return true;
  }
  return others(reading, std::nullopt, walk);
}

bool rejects(const json::Value& schema, Walk& walk) {
  Descent descent(walk);
  if (descent.too_deep()) return false;
  if (schema.is_bool()) return !schema.as_bool();
  if (!schema.is_object() || schema.empty()) return false;
  Walk plain = without_references(walk);
  const DraftReader reading(schema, walk);
  const json::Value* not_schema = reading.read("not");
  if (not_schema != nullptr && accepts(*not_schema, plain)) return others(reading, "not", plain);
  const json::Value* enum_values = reading.read("enum");
  if (enum_values != nullptr && enum_values->is_array()) {
    if (enum_values->empty()) return true;
    if (std::optional<std::uint8_t> bits = declared_type_bits(reading)) {
      std::span<const json::Value> items = enum_values->items();
      bool none_fits = std::none_of(items.begin(), items.end(), [&](const json::Value& item) {
        return instance_in(item, *bits);
      });
      if (none_fits) return true;
    }
  }
  const json::Value* const_value = reading.read("const");
  if (const_value != nullptr) {
    std::optional<std::uint8_t> bits = declared_type_bits(reading);
    return bits && !instance_in(*const_value, *bits);
  }
  return false;
}

// Pattern tests. An assertion other than the anchors can fail at any position (\b fails on
// the empty string), so only the contexts below let an assertion count as matching.
enum class EmptyMatch : std::uint8_t {
  Somewhere,      // at some position of some string: every assertion may hold
  AtStart,        // at the start of every string: only the start anchor holds
  AtEnd,          // at the end of every string: only the end anchor holds
  Unconditional,  // at every position of every string: no assertion holds
};

bool can_match_empty(const RegexNode& node, EmptyMatch where) {
  using Kind = RegexNode::Kind;
  switch (node.kind) {
    case Kind::Empty:
      return true;
    case Kind::Literal:
    case Kind::Class:
      return false;
    case Kind::Assertion:
      switch (where) {
        case EmptyMatch::Somewhere:
          return true;
        case EmptyMatch::AtStart:
          return node.is_assertion(RegexNode::AssertionKind::StartOfText);
        case EmptyMatch::AtEnd:
          return node.is_assertion(RegexNode::AssertionKind::EndOfText);
        case EmptyMatch::Unconditional:
          return false;
      }
      return false;
    case Kind::Backreference:
      return where == EmptyMatch::Somewhere;
    case Kind::Repetition:
      return node.min == 0 || can_match_empty(node.children.front(), where);
    case Kind::Group:
      return can_match_empty(node.children.front(), where);
    case Kind::Concatenation:
      return std::all_of(node.children.begin(), node.children.end(),
                         [&](const RegexNode& child) { return can_match_empty(child, where); });
    case Kind::Alternation:
      return std::any_of(node.children.begin(), node.children.end(),
                         [&](const RegexNode& child) { return can_match_empty(child, where); });
  }
  return false;
}

using Ranges = std::vector<jsonschema::CodePointRange>;

void add_ranges(Ranges& into, const Ranges& more) {
  into.insert(into.end(), more.begin(), more.end());
  std::sort(into.begin(), into.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Ranges merged;
  for (const auto& range : into) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  into = std::move(merged);
}

// The characters the node can match as a one-character string, wherever it stands.
Ranges single_char_set(const RegexNode& node) {
  using Kind = RegexNode::Kind;
  Ranges set;
  switch (node.kind) {
    case Kind::Literal:
      set.push_back({node.literal, node.literal});
      break;
    case Kind::Class:
      set = node.ranges;
      break;
    case Kind::Empty:
    case Kind::Assertion:
    case Kind::Backreference:
      break;
    case Kind::Repetition:
      if (node.max && *node.max == 0) break;
      if (node.min >= 2 && !can_match_empty(node.children.front(), EmptyMatch::Unconditional)) {
        break;
      }
      set = single_char_set(node.children.front());
      break;
    case Kind::Group:
      set = single_char_set(node.children.front());
      break;
    case Kind::Concatenation:
      for (std::size_t i = 0; i < node.children.size(); ++i) {
        bool siblings_empty = true;
        for (std::size_t j = 0; j < node.children.size() && siblings_empty; ++j) {
          if (j != i) siblings_empty = can_match_empty(node.children[j], EmptyMatch::Unconditional);
        }
        if (siblings_empty) add_ranges(set, single_char_set(node.children[i]));
      }
      break;
    case Kind::Alternation:
      for (const RegexNode& child : node.children) add_ranges(set, single_char_set(child));
      break;
  }
  return set;
}

bool holds_every_character(const Ranges& set) {
  return set.size() == 1 && set[0].first == 0 && set[0].last == jsonschema::kMaxCodePoint;
}

// The whole of every string matches the node.
bool matches_every_string(const RegexNode& node) {
  using Kind = RegexNode::Kind;
  switch (node.kind) {
    case Kind::Group:
      return matches_every_string(node.children.front());
    case Kind::Alternation:
      return std::any_of(node.children.begin(), node.children.end(), matches_every_string);
    case Kind::Concatenation:
      return std::all_of(node.children.begin(), node.children.end(), matches_every_string);
    case Kind::Repetition: {
      if (node.max) return false;
      const RegexNode& child = node.children.front();
      if (node.min == 0) {
        return child.is_full_class() || holds_every_character(single_char_set(child));
      }
      return can_match_empty(child, EmptyMatch::Unconditional) &&
             holds_every_character(single_char_set(child));
    }
    default:
      return false;
  }
}

bool never_matches(const RegexNode& node) {
  using Kind = RegexNode::Kind;
  using Assertion = RegexNode::AssertionKind;
  switch (node.kind) {
    case Kind::Repetition:
      return node.min != 0 && never_matches(node.children.front());
    case Kind::Group:
      return never_matches(node.children.front());
    case Kind::Alternation:
      return std::all_of(node.children.begin(), node.children.end(), never_matches);
    case Kind::Concatenation: {
      const std::vector<RegexNode>& items = node.children;
      auto blocks = [](const RegexNode& item) {
        return !can_match_empty(item, EmptyMatch::Somewhere);
      };
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (never_matches(items[i])) return true;
        if (items[i].is_assertion(Assertion::StartOfText) &&
            std::any_of(items.begin(), items.begin() + i, blocks)) {
          return true;
        }
        if (items[i].is_assertion(Assertion::EndOfText) &&
            std::any_of(items.begin() + i + 1, items.end(), blocks)) {
          return true;
        }
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

bool asserts_nothing(const json::Value& schema, std::string_view name, std::uint8_t draft) {
  const referencing::KnownKeyword* known = referencing::find_known_keyword(name);
  if (known == nullptr) return false;
  const referencing::Draft d = draft_of(draft);
  switch (
      keyword_readings(d)[static_cast<std::size_t>(known - referencing::kKnownKeywords.data())]) {
    case Reading::Asserts:
      return false;
    case Reading::Silent:
      return true;
    case Reading::Beside:
      break;
  }
  return !jsonschema::keyword_neighbours_present(name, schema, d);
}

bool is_annotation_key(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 15> kAnnotations = {
      "$id",       "title",      "$defs",       "example",     "default",
      "$schema",   "$anchor",    "$comment",    "examples",    "readOnly",
      "writeOnly", "deprecated", "description", "definitions", "$vocabulary",
  };
  if (name.starts_with("x-")) return true;
  return std::find(kAnnotations.begin(), kAnnotations.end(), name) != kAnnotations.end();
}

bool accepts_everything(const json::Value& schema, std::optional<std::uint8_t> draft) {
  Walk walk{.draft = draft, .target_draft = draft};
  return accepts(schema, walk);
}

bool rejects_everything(const json::Value& schema, std::optional<std::uint8_t> draft) {
  Walk walk{.draft = draft, .target_draft = draft};
  return rejects(schema, walk);
}

bool keyword_cannot_fail(std::string_view name, const json::Value& value) {
  Walk walk;
  return member_cannot_fail(name, value, walk);
}

bool others_cannot_fail(const json::Value& schema, std::string_view excluded) {
  Walk walk;
  return others(DraftReader(schema, walk), excluded, walk);
}

bool any_of_types_cover_everything(std::span<const json::Value> elements,
                                   std::optional<std::uint8_t> draft) {
  Walk walk{.draft = draft, .target_draft = draft};
  return types_cover(elements, walk);
}

const ReferenceAnswers::Answer* ReferenceAnswers::find(const json::Value& target, int depth) const {
  auto found = answers_.find(&target);
  if (found == answers_.end()) return nullptr;
  auto holds = [depth](const Answer& answer) {
    return answer.low <= depth && depth <= answer.high;
  };
  if (holds(found->second.first)) return &found->second.first;
  for (const Answer& answer : found->second.more) {
    if (holds(answer)) return &answer;
  }
  return nullptr;
}

void ReferenceAnswers::remember(const json::Value& target, const Answer& answer) {
  auto [found, added] = answers_.try_emplace(&target, Remembered{answer, {}});
  if (!added) found->second.more.push_back(answer);
}

const json::Value* ReferenceAnswers::target_of(const json::Value& reference) {
  auto [found, added] = targets_.try_emplace(&reference, nullptr);
  if (added) found->second = follow_fragment(root_, reference.find("$ref")->as_string());
  return found->second;
}

bool ReferenceAnswers::rejects(const json::Value& target) {
  if (!target.is_object() || target.find("not") == nullptr)
    return rejects_everything(target, draft_);
  auto [found, added] = rejections_.try_emplace(&target, false);
  if (added) found->second = rejects_everything(target, draft_);
  return found->second;
}

namespace {

// A target inside the root is answered as a followed reference is, from the answers remembered
// for it; any other schema may not outlive the answers, so it is walked.
bool accepts_through_refs(const json::Value& schema, ReferenceAnswers& answers, bool target) {
  const std::optional<std::uint8_t> draft = answers.draft();
  Consulted consulted;
  Walk walk{&answers.root(), nullptr, &answers, &consulted, 0, draft, draft, target};
  if (!(target ? remembered_answer(schema, walk) : accepts(schema, walk))) return false;
  // These answers are those of a walk that ends each cycle where it closes (a false answer is
  // false there too, and a true one is, with every cycle cut out of what it rests on), except
  // a true one that rests on a test the depth bound cut: moved nearer the top, that test may
  // come out otherwise. Such an answer is worked out along the chain of followed targets.
  if (!consulted.cut) return true;
  RefChain chain{&schema};
  Walk along{&answers.root(), &chain, nullptr, nullptr, 0, draft, draft};
  return accepts(schema, along);
}

}  // namespace

bool accepts_everything_through_refs(const json::Value& schema, ReferenceAnswers& answers) {
  return accepts_through_refs(schema, answers, false);
}

bool target_accepts_everything(const json::Value& target, ReferenceAnswers& answers) {
  return accepts_through_refs(target, answers, true);
}

bool pattern_matches_everything(std::string_view pattern) {
  static constexpr std::array<std::string_view, 9> kKnown = {
      ".*",          "[^\\/]*",     "^[\\w\\W]*$", "^[\\W\\w]*$",       "^[\\s\\S]*$",
      "^[\\S\\s]*$", "^[\\d\\D]*$", "^[\\D\\d]*$", "^[\\w\\W\\s\\S]*$",
  };
  if (std::find(kKnown.begin(), kKnown.end(), pattern) != kKnown.end()) return true;
  std::expected<RegexNode, jsonschema::RegexSyntaxError> tree = jsonschema::parse_regex(pattern);
  if (!tree) return false;
  using Assertion = RegexNode::AssertionKind;
  if (tree->kind == RegexNode::Kind::Concatenation) {
    const std::vector<RegexNode>& items = tree->children;
    bool starts = items.front().is_assertion(Assertion::StartOfText);
    bool ends = items.back().is_assertion(Assertion::EndOfText);
    if (starts || ends) {
      return starts && ends && items.size() >= 3 &&
             std::all_of(items.begin() + 1, items.end() - 1, matches_every_string);
    }
  }
  // An unanchored search tries the start and the end of every string.
  return can_match_empty(*tree, EmptyMatch::AtStart) || can_match_empty(*tree, EmptyMatch::AtEnd);
}

bool pattern_never_matches(std::string_view pattern) {
  std::expected<RegexNode, jsonschema::RegexSyntaxError> tree = jsonschema::parse_regex(pattern);
  return tree && never_matches(*tree);
}

std::string join_pointer(std::string_view location, std::string_view segment) {
  std::string out(location);
  out.push_back('/');
  referencing::write_escaped_segment(out, segment);
  return out;
}

}  // namespace palomint::openapi
