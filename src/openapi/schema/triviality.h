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

#include "json/hash_tables.h"
#include "json/value.h"

namespace palomint::openapi {

// Targets whose references are being followed, by identity; a target met again is a cycle.
using RefChain = FlatHashSet<const json::Value*>;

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
// Like accepts_everything, also following reference-only schemas into `root` and taking
// non-empty "properties" and "items" arrays whose subschemas all accept everything. The
// targets are read under `target_draft`, the dialect of the document they sit in.
bool accepts_everything_through_refs(const json::Value& schema, const json::Value& root,
                                     RefChain& chain, std::optional<std::uint8_t> draft = {},
                                     std::optional<std::uint8_t> target_draft = {});

// An unanchored search with the pattern succeeds on every string.
bool pattern_matches_everything(std::string_view pattern);
// The pattern matches no string at all.
bool pattern_never_matches(std::string_view pattern);

// The location, "/", and the segment escaped as a JSON-pointer token.
std::string join_pointer(std::string_view location, std::string_view segment);

}  // namespace palomint::openapi
