// Tests that tell how much it takes to cover a keyword: whether a schema accepts or rejects
// every instance, whether one keyword can never fail, whether a pattern matches every string
// or none. They recognise a fixed set of forms and answer false for everything else, so an
// unrecognised schema or pattern counts as an ordinary one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/hash_tables.h"
#include "json/value.h"

namespace palomint::openapi {

// True for names that never constrain an instance: "x-" extensions and fifteen annotations.
bool is_annotation_key(std::string_view name) noexcept;

// Whether the member `name` of the schema object `schema` asserts nothing under the draft (a
// draft code as build_keyword_map takes): a keyword the draft does not define or only
// annotates with (draft 4's "const" or "if", 2020-12's "contentMediaType"), or one the
// validator reads only beside a neighbour that the schema lacks ("then" without "if",
// "maxContains" without "contains", "additionalItems" beside no "items" array). Such a member
// gets no entry, nor does anything inside it, as no value can move one; it reads as an
// annotation does.
bool asserts_nothing(const json::Value& schema, std::string_view name, std::uint8_t draft);

// With a draft code, the schema tests read what that draft reads: a member that asserts
// nothing in it, or that an early draft's "$ref" hides, counts as an annotation. Without one
// they know no drafts.
bool accepts_everything(const json::Value& schema, std::optional<std::uint8_t> draft = {});
bool rejects_everything(const json::Value& schema, std::optional<std::uint8_t> draft = {});
// The keyword alone accepts every instance ("not", the item and property applicators).
bool keyword_cannot_fail(std::string_view name, const json::Value& value);
// Every member but the excluded one is an annotation or cannot fail.
bool others_cannot_fail(const json::Value& schema, std::string_view excluded);
// The plain single-type elements of an "anyOf" together name all seven JSON types.
bool any_of_types_cover_everything(std::span<const json::Value> elements,
                                   std::optional<std::uint8_t> draft = {});
// One answer of the reference-following test for a target, with the depths at which it holds.
struct ReferenceAnswer {
  int low = 0;  // the depths at which it holds
  int high = 0;
  bool value = false;
  bool cut = false;  // a true value that rests on a test the depth bound cut
};

// The reference-following test's answers for the targets in one root, read under one draft
// (that of the document they sit in), each remembered with the nesting depths at which it
// holds: every question about a target at a depth is worked out once, however many chains of
// references lead to it.
class ReferenceAnswers {
 public:
  using Answer = ReferenceAnswer;

  explicit ReferenceAnswers(const json::Value& root, std::optional<std::uint8_t> draft = {})
      : root_(root), draft_(draft) {}
  ReferenceAnswers(const ReferenceAnswers&) = delete;
  ReferenceAnswers& operator=(const ReferenceAnswers&) = delete;

  const json::Value& root() const noexcept { return root_; }
  std::optional<std::uint8_t> draft() const noexcept { return draft_; }
  const Answer* find(const json::Value& target, int depth) const;
  void remember(const json::Value& target, const Answer& answer);
  // The target a reference-only schema inside the root designates (null where it designates
  // nothing), resolved once per schema.
  const json::Value* target_of(const json::Value& reference);
  // rejects_everything of a target inside the root under the answers' draft; worked out once
  // per target where that takes a walk (under "not").
  bool rejects(const json::Value& target);

 private:
  const json::Value& root_;
  std::optional<std::uint8_t> draft_;
  // Most targets are asked at one range of depths; their answer takes no allocation of its own.
  struct Remembered {
    Answer first;
    std::vector<Answer> more;
  };
  FlatHashMap<const json::Value*, Remembered> answers_;
  FlatHashMap<const json::Value*, const json::Value*> targets_;
  FlatHashMap<const json::Value*, bool> rejections_;
};

// Like accepts_everything, also following reference-only schemas into the answers' root and
// taking non-empty "properties" and "items" arrays whose subschemas all accept everything;
// `schema` and the targets are read under the answers' draft. A reference back to `schema`
// itself closes a cycle, which accepts nothing.
bool accepts_everything_through_refs(const json::Value& schema, ReferenceAnswers& answers);
// The same for a target inside the answers' root, whose answer is remembered with those of the
// targets it reaches: every reference to one target asks its question once.
bool target_accepts_everything(const json::Value& target, ReferenceAnswers& answers);

// An unanchored search with the pattern succeeds on every string.
bool pattern_matches_everything(std::string_view pattern);
// The pattern matches no string at all.
bool pattern_never_matches(std::string_view pattern);

// The location, "/", and the segment escaped as a JSON-pointer token.
std::string join_pointer(std::string_view location, std::string_view segment);

}  // namespace palomint::openapi
