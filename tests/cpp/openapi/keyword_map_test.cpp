#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "json/reader.h"
#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {
namespace {

// "location kind requirement" lines in location order: K keyword, L list member, A annotation,
// S schema root, U unsupported; + positive, - negative, = normal.
std::string describe(const KeywordMap& map) {
  std::vector<std::string> keys = map.collect_map_keys();
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const std::string& key : keys) {
    const KeywordEntry& e = *map.get(key);
    static constexpr char kKinds[] = "KLASU";
    static constexpr char kRequirements[] = "=+-";
    out += key.empty() ? "''" : key;
    out += ' ';
    out += kKinds[static_cast<int>(e.kind)];
    if (e.kind != KeywordEntryKind::AnnotationValue) {
      out += e.kind == KeywordEntryKind::Unsupported ? char('0' + e.requirement)
                                                     : kRequirements[e.requirement];
    }
    out += '\n';
  }
  return out;
}

KeywordMap build(std::string_view schema_text, std::uint8_t draft = 4, bool promote = false) {
  json::Value schema = *json::read_json(schema_text);
  KeywordMap map;
  VisitedTargets visited;
  auto error = build_keyword_map(schema, schema, draft, visited, "", map);
  EXPECT_FALSE(error.has_value()) << schema_text << ": " << *error;
  if (promote) promote_positive_entries(map);
  return map;
}

TEST(KeywordMap, EntriesOfEachKeyword) {
  struct Case {
    std::string_view schema;
    std::string_view entries;
    std::uint8_t draft = 4;
  };
  const Case cases[] = {
      {"true", "'' S+\n"},
      {"false", "'' S-\n"},
      {"{}", "'' S+\n"},
      {R"({"type":"string","minLength":0})", "'' S=\n/minLength K+\n/type K=\n"},
      {R"({"type":"string","minLength":1})", "'' S=\n/minLength K=\n/type K=\n"},
      {R"({"minLength":"+0","minItems":-0,"minProperties":0.0})",
       "'' S=\n/minItems K=\n/minLength K=\n/minProperties K=\n"},
      {R"({"enum":["a",1]})", "'' S=\n/enum K=\n/enum/0 L+\n/enum/1 L+\n"},
      {R"({"type":["null","boolean","integer","number","string","array","object"]})",
       "'' S=\n/type K+\n/type/0 L+\n/type/1 L+\n/type/2 L+\n/type/3 L+\n/type/4 L+\n/type/5 "
       "L+\n/type/6 L+\n"},
      {R"({"properties":{"a/b":{"maxLength":2}}})",
       "'' S=\n/properties K=\n/properties/a~1b S=\n/properties/a~1b/maxLength K=\n"},
      {R"({"properties":{}})", "'' S+\n/properties K+\n"},
      {R"({"items":{"type":"integer"}})", "'' S=\n/items S=\n/items/type K=\n"},
      {R"({"items":[{},{}]})", "'' S=\n/items K=\n/items/0 S+\n/items/1 S+\n"},
      {R"({"additionalProperties":{"description":"x"}})", "'' S+\n/additionalProperties S+\n"},
      {R"({"additionalProperties":true})", "'' S+\n/additionalProperties K+\n"},
      {R"({"additionalProperties":false})", "'' S=\n/additionalProperties S-\n"},
      {R"({"not":{}})", "'' S-\n/not K-\n"},
      {R"({"not":false})", "'' S+\n/not S-\n"},
      {R"({"$ref":"#/definitions/a","minLength":1,"definitions":{"a":{"type":"string"}}})",
       "'' S=\n/$ref K=\n/definitions/a S=\n/definitions/a/type K=\n", 0},
      {R"({"$ref":"#/definitions/a","minLength":1,"definitions":{"a":{"type":"string"}}})",
       "'' S=\n/$ref K=\n/definitions/a S=\n/definitions/a/type K=\n/minLength K=\n", 4},
      {R"({"default":{"a":[1]},"example":2,"examples":[3],"title":"t","x-nullable":true,"nullable":false})",
       "'' S=\n/default A\n/example A\n/nullable K=\n/x-nullable K+\n"},
      {R"({"dependencies":{"a":["b","c"],"d":{"required":["e"]}}})",
       "'' S=\n/dependencies K=\n/dependencies/a L=\n/dependencies/a/0 L=\n/dependencies/a/1 "
       "L=\n/dependencies/d S=\n/dependencies/d/required K=\n/dependencies/d/required/0 L=\n"},
      {R"({"allOf":[{"type":"string"}],"anyOf":[{"type":"string"},{}],"oneOf":[{}]})",
       "'' S=\n/allOf K+\n/allOf/0 S=\n/allOf/0/type K=\n/anyOf K+\n/anyOf/0 S=\n/anyOf/0/type "
       "K=\n/anyOf/1 S+\n/oneOf K=\n/oneOf/0 S+\n"},
      {R"({"format":"binary","pattern":".*","exclusiveMinimum":false,"uniqueItems":true})",
       "'' S=\n/exclusiveMinimum K+\n/format K+\n/pattern K+\n/uniqueItems K=\n"},
      // A format no one defines asserts nothing; the known ones can fail in every draft.
      {R"({"format":"unix-time"})", "'' S=\n/format K+\n", 0},
      {R"({"format":"unix-time"})", "'' S=\n/format K+\n"},
      {R"({"format":"date-time"})", "'' S=\n/format K=\n"},
      {R"({"format":"int32"})", "'' S=\n/format K=\n"},
      {R"({"format":"uuid"})", "'' S=\n/format K=\n", 0},
      {R"({"format":7})", "'' S=\n/format K=\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(build(c.schema, c.draft)), c.entries) << c.schema;
  }
}

// A keyword its draft does not define, or only annotates with, gets no entry: no value could
// ever move one. A schema holding nothing else accepts every value, and so do the keywords
// that only apply such schemas.
TEST(KeywordMap, KeywordsTheirDraftDoesNotAssertGetNoEntry) {
  struct Case {
    std::uint8_t draft;
    std::string_view schema;
    std::string_view entries;
  };
  const Case cases[] = {
      {4, R"({"type":"string","contentEncoding":"base64","contentMediaType":"text/plain"})",
       "'' S=\n/type K=\n"},
      {4, R"({"type":"string","const":"a"})", "'' S=\n/const K=\n/type K=\n"},
      {0, R"({"type":"string","const":"a"})", "'' S=\n/type K=\n"},
      {0, R"({"const":"a","contentEncoding":"base64","description":"d"})", "'' S+\n"},
      {0,
       R"({"type":"array","contains":{"minimum":3},"minContains":1,"maxContains":2,
           "prefixItems":[{"type":"string"}],"unevaluatedItems":false})",
       "'' S=\n/type K=\n"},
      {0,
       R"({"type":"object","propertyNames":{"maxLength":2},"dependentRequired":{"a":["b"]},
           "dependentSchemas":{"a":{"required":["c"]}},"unevaluatedProperties":false})",
       "'' S=\n/type K=\n"},
      {0, R"({"type":"integer","if":{"minimum":1},"then":{"maximum":2},"else":{"maximum":0}})",
       "'' S=\n/type K=\n"},
      {4, R"({"if":{"minimum":1},"then":{"maximum":2}})",
       "'' S=\n/if S=\n/if/minimum K=\n/then S=\n/then/maximum K=\n"},
      {4, R"({"contains":{"minimum":3},"minContains":2})",
       "'' S=\n/contains S=\n/contains/minimum K=\n/minContains K=\n"},
      // Draft 4's flag is read by the limit beside it.
      {0, R"({"maximum":3,"exclusiveMaximum":true})", "'' S=\n/exclusiveMaximum K=\n/maximum K=\n"},
      {0, R"({"properties":{"a":{"const":1}},"allOf":[{"if":{}}]})",
       "'' S+\n/allOf K+\n/allOf/0 S+\n/properties K+\n/properties/a S+\n"},
      {0, R"({"$ref":"#/definitions/c","definitions":{"c":{"const":1}}})",
       "'' S+\n/$ref K+\n/definitions/c S+\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(build(c.schema, c.draft, true)), c.entries)
        << int{c.draft} << " " << c.schema;
  }
}

// What a draft does not read counts for nothing in the tests that tell how much a location
// takes either: inside "not", "anyOf" and "oneOf" such a keyword neither fails nor passes a
// value, and a draft 4 "$ref" hides its siblings.
TEST(KeywordMap, SilentKeywordsCountForNothingInTheirApplicators) {
  struct Case {
    std::uint8_t draft;
    std::string_view schema;
    std::string_view entries;
  };
  const Case cases[] = {
      {0, R"({"anyOf":[{"not":{"type":"string","const":1}},{"type":"integer"}]})",
       "'' S=\n/anyOf K=\n/anyOf/0 S=\n/anyOf/0/not S=\n/anyOf/0/not/type K=\n/anyOf/1 S=\n"
       "/anyOf/1/type K=\n"},
      {4, R"({"anyOf":[{"not":{"type":"string","const":1}},{"type":"integer"}]})",
       "'' S+\n/anyOf K+\n/anyOf/0 S+\n/anyOf/0/not S-\n/anyOf/0/not/const K=\n"
       "/anyOf/0/not/type K=\n/anyOf/1 S=\n/anyOf/1/type K=\n"},
      {0, R"({"not":{"const":1}})", "'' S-\n/not S+\n"},
      {0, R"({"not":{"contains":{"type":"string"},"propertyNames":false}})", "'' S-\n/not S+\n"},
      {0, R"({"oneOf":[{"contains":false},{"not":{}}]})",
       "'' S+\n/oneOf K=\n/oneOf/0 S+\n/oneOf/1 S-\n/oneOf/1/not K-\n"},
      {4, R"({"oneOf":[{"contains":false},{"not":{}}]})",
       "'' S=\n/oneOf K=\n/oneOf/0 S=\n/oneOf/0/contains S-\n/oneOf/1 S-\n/oneOf/1/not K-\n"},
      {0, R"({"anyOf":[{"if":false,"then":false},{"type":"string"}]})",
       "'' S+\n/anyOf K+\n/anyOf/0 S+\n/anyOf/1 S=\n/anyOf/1/type K=\n"},
      {0,
       R"({"anyOf":[{"type":"null"},{"type":"boolean"},{"type":"integer"},{"type":"number"},
           {"type":"string"},{"type":"array","unevaluatedItems":false},
           {"type":"object","dependentRequired":{"a":["b"]}}]})",
       "'' S+\n/anyOf K+\n/anyOf/0 S=\n/anyOf/0/type K=\n/anyOf/1 S=\n/anyOf/1/type K=\n"
       "/anyOf/2 S=\n/anyOf/2/type K=\n/anyOf/3 S=\n/anyOf/3/type K=\n/anyOf/4 S=\n"
       "/anyOf/4/type K=\n/anyOf/5 S=\n/anyOf/5/type K=\n/anyOf/6 S=\n/anyOf/6/type K=\n"},
      {0, R"({"$ref":"#/definitions/a","not":{},"definitions":{"a":{"type":"string"}}})",
       "'' S=\n/$ref K=\n/definitions/a S=\n/definitions/a/type K=\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(build(c.schema, c.draft, true)), c.entries)
        << int{c.draft} << " " << c.schema;
  }
}

// A keyword the validator reads only beside a neighbour ("then" beside "if", "minContains"
// beside "contains", "additionalItems" beside an "items" array, draft 4's "exclusiveMaximum"
// beside "maximum") gets no entry, nor does anything inside it, where that neighbour is
// absent from its schema object; beside it, it keeps them.
TEST(KeywordMap, KeywordsWithoutTheNeighbourThatReadsThemGetNoEntry) {
  struct Case {
    std::uint8_t draft;
    std::string_view schema;
    std::string_view entries;
  };
  const Case cases[] = {
      {4, R"({"type":"object","then":{"required":["a"]},"else":{"maxLength":2}})",
       "'' S=\n/type K=\n"},
      {4, R"({"if":{"required":["a"]}})", "'' S+\n"},
      {4, R"({"if":{"minimum":1},"else":{"maximum":0}})",
       "'' S=\n/else S=\n/else/maximum K=\n/if S=\n/if/minimum K=\n"},
      {4, R"({"type":"array","minContains":1,"maxContains":2})", "'' S=\n/type K=\n"},
      {3, R"({"maxContains":2})", "'' S+\n"},
      {3, R"({"contains":{"type":"string"},"maxContains":2})",
       "'' S=\n/contains S=\n/contains/type K=\n/maxContains K=\n"},
      // Draft 7 has "contains" but no limits for it.
      {2, R"({"contains":{"type":"string"},"maxContains":2,"then":{"minItems":1}})",
       "'' S=\n/contains S=\n/contains/type K=\n"},
      {4, R"({"items":{"type":"string"},"additionalItems":{"type":"integer"}})",
       "'' S=\n/items S=\n/items/type K=\n"},
      {4, R"({"additionalItems":false})", "'' S+\n"},
      // Beside an "items" that is one schema, "additionalItems" fails nothing either.
      {3, R"({"items":true,"additionalItems":{"type":"integer"}})", "'' S+\n/items S+\n"},
      {3, R"({"items":[{"type":"string"}],"additionalItems":{"type":"integer"}})",
       "'' S=\n/additionalItems S=\n/additionalItems/type K=\n/items K=\n/items/0 S=\n"
       "/items/0/type K=\n"},
      {0, R"({"type":"array","items":{"type":"string"},"additionalItems":false})",
       "'' S=\n/items S=\n/items/type K=\n/type K=\n"},
      {0, R"({"items":[{}],"additionalItems":false})",
       "'' S=\n/additionalItems S-\n/items K=\n/items/0 S+\n"},
      {0, R"({"type":"number","exclusiveMaximum":true,"exclusiveMinimum":false})",
       "'' S=\n/type K=\n"},
      {0, R"({"minimum":1,"exclusiveMinimum":true})", "'' S=\n/exclusiveMinimum K=\n/minimum K=\n"},
      // From draft 6 on the exclusive limits are keywords of their own.
      {1, R"({"exclusiveMinimum":3})", "'' S=\n/exclusiveMinimum K=\n"},
      // Nested in properties and allOf; a schema holding nothing else accepts every value.
      {4,
       R"({"properties":{"a":{"type":"array","additionalItems":{"type":"integer"}},
           "b":{"then":{"required":["c"]}}},"allOf":[{"maxContains":1},{"type":"array"}]})",
       "'' S=\n/allOf K=\n/allOf/0 S+\n/allOf/1 S=\n/allOf/1/type K=\n/properties K=\n"
       "/properties/a S=\n/properties/a/type K=\n/properties/b S+\n"},
      {0,
       R"({"properties":{"a":{"additionalItems":{"type":"string"}}},"allOf":[{"exclusiveMaximum":true}]})",
       "'' S+\n/allOf K+\n/allOf/0 S+\n/properties K+\n/properties/a S+\n"},
      {4, R"({"$ref":"#/$defs/c","$defs":{"c":{"else":{"type":"string"}}}})",
       "'' S+\n/$defs/c S+\n/$ref K+\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(build(c.schema, c.draft, true)), c.entries)
        << int{c.draft} << " " << c.schema;
  }
}

TEST(KeywordMap, SharedAndRecursiveReferencesAreEnteredOnce) {
  KeywordMap map = build(R"({
    "properties": {"a": {"$ref": "#/components/schemas/Pet"}, "b": {"$ref": "#/components/schemas/Pet"}},
    "components": {"schemas": {"Pet": {"properties": {"parent": {"$ref": "#/components/schemas/Pet"}}}}}})");
  EXPECT_EQ(describe(map),
            "'' S=\n/components/schemas/Pet S=\n/components/schemas/Pet/properties K=\n"
            "/components/schemas/Pet/properties/parent "
            "S=\n/components/schemas/Pet/properties/parent/$ref K=\n"
            "/properties K=\n/properties/a S=\n/properties/a/$ref K=\n/properties/b "
            "S=\n/properties/b/$ref K=\n");
}

TEST(KeywordMap, ReferencesThatDoNotResolveAreBuildProblems) {
  for (std::string_view schema : {R"({"$ref":"#/missing"})", R"({"$ref":"#/a%FF"})"}) {
    json::Value value = *json::read_json(schema);
    KeywordMap map;
    VisitedTargets visited;
    auto error = build_keyword_map(value, value, 4, visited, "", map);
    ASSERT_TRUE(error.has_value()) << schema;
  }
  json::Value escaped = *json::read_json(R"({"$ref":"#/a%20b","a b":{"type":"string"}})");
  KeywordMap map;
  VisitedTargets visited;
  EXPECT_FALSE(build_keyword_map(escaped, escaped, 4, visited, "", map).has_value());
  EXPECT_NE(map.get("/a b/type"), nullptr);
}

TEST(KeywordMap, PreRegisteredEntriesWin) {
  json::Value schema = *json::read_json(R"({"type":"string"})");
  KeywordMap map;
  map.insert_or_replace("/type", KeywordEntry{.kind = KeywordEntryKind::Keyword, .requirement = 1});
  VisitedTargets visited;
  EXPECT_FALSE(build_keyword_map(schema, schema, 4, visited, "", map).has_value());
  EXPECT_EQ(map.get("/type")->satisfiability(), Satisfiability::Positive);
}

// The per-entry states that the statistics read must follow every way an entry changes.
TEST(KeywordMap, StatesFollowEveryChange) {
  auto flags_of = [](const KeywordMap& map, std::string_view key) {
    return static_cast<int>(map.state_at(*map.find(key)).flags);
  };
  using S = EntryState;
  KeywordMap map;
  map.insert_if_absent("", KeywordEntryKind::SchemaRoot, Satisfiability::Normal);
  map.insert_if_absent("/$ref", KeywordEntryKind::Keyword, Satisfiability::Normal);
  map.insert_if_absent("/type", KeywordEntryKind::Keyword, Satisfiability::Positive);
  EXPECT_EQ(flags_of(map, ""), S::kRoot);
  EXPECT_EQ(flags_of(map, "/$ref"), S::kRootRef);
  EXPECT_EQ(flags_of(map, "/type"), 0);

  ASSERT_TRUE(map.update("/type", [](KeywordEntry& e) {
    ++e.valid;
    e.first_covered = 5.0;
  }));
  EXPECT_EQ(flags_of(map, "/type"), S::kValid | S::kCovered | S::kTimed);
  EXPECT_FALSE(map.update("/absent", [](KeywordEntry& e) { ++e.valid; }));

  map.update_each([](std::string_view, KeywordEntry& e) { ++e.invalid; });
  EXPECT_EQ(flags_of(map, ""), S::kRoot | S::kInvalid);

  std::optional<KeywordEntry> previous =
      map.insert_or_replace("/type", KeywordEntry{.kind = KeywordEntryKind::Unsupported});
  ASSERT_TRUE(previous.has_value());
  EXPECT_EQ(previous->invalid, 1u);
  EXPECT_EQ(map.state_at(*map.find("/type")).kind, KeywordEntryKind::Unsupported);
  EXPECT_EQ(flags_of(map, "/type"), 0);
  EXPECT_EQ(map.size(), 3u);
}

// Keys live in storage of the map's own; a copy must not view the original's.
TEST(KeywordMap, CopiesAndMovesKeepTheirKeys) {
  KeywordMap copy;
  {
    KeywordMap original =
        build(R"({"properties":{"a-rather-long-property-name":{"minLength":2}}})");
    copy = original;
    KeywordMap moved = std::move(original);
    EXPECT_EQ(describe(moved), describe(copy));
  }
  EXPECT_EQ(describe(copy),
            "'' S=\n/properties K=\n/properties/a-rather-long-property-name S=\n"
            "/properties/a-rather-long-property-name/minLength K=\n");
  EXPECT_NE(copy.get("/properties/a-rather-long-property-name/minLength"), nullptr);
}

// A copy shares the original's keys; whichever of them adds a key afterwards must not show
// it to the other, nor lose a key it had.
TEST(KeywordMap, CopiesShareKeysUntilOneAddsAKey) {
  const std::string_view schema = R"({"properties":{"a":{"minLength":2}}})";
  const std::string before =
      "'' S=\n/properties K=\n/properties/a S=\n/properties/a/minLength K=\n";
  for (bool original_adds_first : {true, false}) {
    KeywordMap original = build(schema);
    KeywordMap copy = original;
    EXPECT_EQ(copy.key_at(1).data(), original.key_at(1).data());
    KeywordMap& first = original_adds_first ? original : copy;
    KeywordMap& second = original_adds_first ? copy : original;
    first.insert_if_absent("/first", KeywordEntryKind::Keyword, Satisfiability::Positive);
    first.shrink_to_fit();
    second.shrink_to_fit();
    EXPECT_EQ(describe(second), before);
    second.insert_if_absent("/second", KeywordEntryKind::Keyword, Satisfiability::Negative);
    EXPECT_EQ(describe(first), "'' S=\n/first K+\n" + before.substr(6));
    EXPECT_EQ(describe(second), "'' S=\n" + before.substr(6) + "/second K-\n");
    EXPECT_EQ(first.find("/second"), std::nullopt);
    EXPECT_EQ(second.find("/first"), std::nullopt);
    EXPECT_EQ(first.find("/first"), 4u);
    EXPECT_EQ(second.find("/second"), 4u);
    KeywordMap again = first;
    first = KeywordMap();
    EXPECT_EQ(describe(again), "'' S=\n/first K+\n" + before.substr(6));
    EXPECT_EQ(again.key_at(4), "/first");
  }
}

// Copies of one map write their segments' texts on first request from different threads at
// once (free-threaded Python): each into storage of its own.
TEST(KeywordMap, CopiesWriteSegmentTextsOnTheirOwn) {
  json::Value schema = *json::read_json(
      R"({"properties":{"x":{"$ref":"#/components/schemas/A"}},"components":{"schemas":{"A":{"properties":{"y":{"$ref":"#/components/schemas/B"}}},"B":{"maxItems":2}}}})");
  ComponentInventories shared;
  KeywordMap original;
  VisitedTargets visited;
  ASSERT_FALSE(build_keyword_map(schema, schema, 4, visited, "", original, &shared).has_value());
  ASSERT_GT(original.segment_count(), 0u);
  std::vector<KeywordMap> copies(4, original);
  std::vector<std::vector<std::string>> keys(copies.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t slot = 0; slot < copies[i].size(); ++slot) {
        keys[i].emplace_back(copies[i].key_at(slot));
        copies[i].update_at(slot, [](KeywordEntry& entry) { ++entry.valid; });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& seen : keys) EXPECT_EQ(seen, original.collect_map_keys());
  for (std::size_t slot = 0; slot < original.size(); ++slot) {
    EXPECT_EQ(original.entry_at(slot).valid, 0u);
  }
}

TEST(KeywordMap, PromotionRaisesLocationsWhoseNestedKeywordsCannotFail) {
  struct Case {
    std::string_view schema;
    std::string_view entries;
  };
  const Case cases[] = {
      // Every keyword below can never fail: the root follows.
      {R"({"properties":{"a":{"minLength":0}}})",
       "'' S+\n/properties K+\n/properties/a S+\n/properties/a/minLength K+\n"},
      // One keyword that can fail keeps every ancestor as it was.
      {R"({"properties":{"a":{"minLength":0},"b":{"not":{}}}})",
       "'' S=\n/properties K=\n/properties/a S+\n/properties/a/minLength K+\n/properties/b "
       "S-\n/properties/b/not K-\n"},
      // A sibling whose name sorts between "a" and "a/..." byte-wise is not nested in "a".
      {R"({"properties":{"a":{"minLength":0},"a-b":{"not":{}}}})",
       "'' S=\n/properties K=\n/properties/a S+\n/properties/a-b S-\n/properties/a-b/not "
       "K-\n/properties/a/minLength K+\n"},
      // A boolean false subschema has no keyword entry, yet it can fail.
      {R"({"minLength":0,"items":false})", "'' S=\n/items S-\n/minLength K+\n"},
      // Nothing nested: nothing to promote on.
      {R"({"description":"x","x-y":1})", "'' S+\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(build(c.schema, 4, true)), c.entries) << c.schema;
  }
}

TEST(KeywordMap, RemovedPatternsBecomeUnsupported) {
  KeywordMap map = build(R"({"properties":{"code":{"pattern":"(?<x"}}})");
  map.insert_or_replace("/properties/code/pattern", KeywordEntry{.requirement = 1});
  RemovedPattern removed[] = {{"/properties/code/pattern", json::Value::string("(?<x")}};
  add_unsupported_patterns(map, removed);
  const KeywordEntry* entry = map.get("/properties/code/pattern");
  EXPECT_EQ(entry->kind, KeywordEntryKind::Unsupported);
  EXPECT_EQ(entry->requirement, 0);
  EXPECT_FALSE(entry->covered());
}

TEST(KeywordEntry, CoverageByKindAndRequirement) {
  struct Case {
    KeywordEntryKind kind;
    std::uint8_t requirement;
    std::uint64_t valid, invalid;
    bool covered;
  };
  for (const Case& c : {Case{KeywordEntryKind::Keyword, 0, 1, 0, false},
                        {KeywordEntryKind::Keyword, 0, 1, 1, true},
                        {KeywordEntryKind::Keyword, 1, 1, 0, true},
                        {KeywordEntryKind::SchemaRoot, 2, 0, 1, true},
                        {KeywordEntryKind::ListMember, 2, 1, 0, false},
                        {KeywordEntryKind::AnnotationValue, 1, 1, 0, false},
                        {KeywordEntryKind::AnnotationValue, 0, 1, 1, true},
                        {KeywordEntryKind::Unsupported, 0, 5, 5, false}}) {
    KeywordEntry e{
        .valid = c.valid, .invalid = c.invalid, .kind = c.kind, .requirement = c.requirement};
    EXPECT_EQ(e.covered(), c.covered) << int(c.kind) << " " << int(c.requirement);
  }
}

// Tracked schemas that share the inventories of their reference targets get the same map as
// when every target is entered one by one: entries, requirements after promotion, states,
// and a change to one map's entry leaves the others alone.
TEST(KeywordMap, SharedInventoriesGiveTheSameMaps) {
  struct Case {
    std::string_view name;
    bool shares;  // whether the targets come in as shared segments
    std::string_view schema;
  };
  const Case cases[] = {
      {"chained components, expandable fields", true,
       R"({"$ref":"#/components/schemas/A","components":{"schemas":{
         "A":{"type":"object","properties":{"b":{"anyOf":[{"type":"string"},{"$ref":"#/components/schemas/B"}]}}},
         "B":{"properties":{"a":{"$ref":"#/components/schemas/A"},"n":{"type":"integer","minimum":1}}}}}})"},
      {"a target that accepts everything raises the root", true,
       R"({"properties":{"x":{"$ref":"#/components/schemas/Any"}},"components":{"schemas":{"Any":{"default":1}}}})"},
      {"a target nested in another target", false,
       R"({"allOf":[{"$ref":"#/components/schemas/P"},{"$ref":"#/components/schemas/P/properties/q"}],
         "components":{"schemas":{"P":{"properties":{"q":{"type":"string","maxLength":2}}}}}})"},
      {"a target outside what its enclosing target's walk enters", false,
       R"({"allOf":[{"$ref":"#/components/schemas/P"},{"$ref":"#/components/schemas/P/x-inner"}],
         "components":{"schemas":{"P":{"type":"object","x-inner":{"type":"string"}}}}})"},
      {"a reference to the schema itself", false,
       R"({"type":"object","properties":{"self":{"$ref":"#"},"p":{"$ref":"#/properties/q"},"q":{"enum":[1]}}})"},
      {"a target that does not resolve is left to the one-by-one build", false,
       R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"items":{"$ref":"#/nowhere"}}}}})"},
  };
  for (const Case& c : cases) {
    json::Value schema = *json::read_json(c.schema);
    KeywordMap alone;
    VisitedTargets visited;
    std::optional<std::string> expected = build_keyword_map(schema, schema, 4, visited, "", alone);
    if (!expected) promote_positive_entries(alone);
    ComponentInventories shared;
    std::vector<KeywordMap> maps(2);
    for (KeywordMap& map : maps) {
      VisitedTargets seen;
      std::optional<std::string> error =
          build_keyword_map(schema, schema, 4, seen, "", map, &shared);
      EXPECT_EQ(error, expected) << c.name;
      if (error) continue;
      promote_positive_entries(map);
      EXPECT_EQ(map.segment_count() > 0, c.shares) << c.name;
      EXPECT_EQ(describe(map), describe(alone)) << c.name;
      for (std::size_t slot = 0; slot < map.size(); ++slot) {
        std::optional<std::size_t> same = alone.find(map.key_at(slot));
        ASSERT_TRUE(same.has_value()) << c.name << " " << map.key_at(slot);
        EXPECT_EQ(map.state_at(slot).flags, alone.state_at(*same).flags) << c.name;
        EXPECT_EQ(map.find(map.key_at(slot)), slot) << c.name;
      }
    }
    if (expected || maps[0].size() == 0) continue;
    const std::size_t last = maps[0].size() - 1;
    maps[0].update_at(last, [](KeywordEntry& entry) { entry.valid = 3; });
    EXPECT_EQ(maps[0].entry_at(last).valid, 3u) << c.name;
    EXPECT_TRUE(maps[0].state_at(last).has(EntryState::kValid)) << c.name;
    EXPECT_EQ(maps[1].entry_at(last).valid, 0u) << c.name;
    for (std::size_t slot = 0; slot < last; ++slot) {
      const KeywordEntry& kept = maps[0].entry_at(slot);
      const KeywordEntry& other = maps[1].entry_at(slot);
      EXPECT_EQ(std::tie(kept.valid, kept.kind, kept.requirement),
                std::tie(other.valid, other.kind, other.requirement))
          << c.name << " " << maps[0].key_at(slot);
      EXPECT_EQ(maps[0].state_at(slot).flags, maps[1].state_at(slot).flags) << c.name;
    }
    KeywordMap copy = maps[0];
    EXPECT_EQ(copy.entry_at(last).valid, 3u) << c.name;
    EXPECT_EQ(copy.key_at(last), maps[0].key_at(last)) << c.name;

    // Resetting every entry, as for a body never read, gives the same map whether a segment
    // changed before or not, and leaves the maps that were not reset alone.
    constexpr std::uint8_t kReason = 1;
    alone.reset_every_entry(KeywordEntryKind::Unsupported, kReason, nullptr);
    for (KeywordMap& map : maps) {
      map.reset_every_entry(KeywordEntryKind::Unsupported, kReason, &shared);
      EXPECT_EQ(describe(map), describe(alone)) << c.name;
      for (std::size_t slot = 0; slot < map.size(); ++slot) {
        const std::size_t same = *alone.find(map.key_at(slot));
        EXPECT_EQ(map.state_at(slot).flags, alone.state_at(same).flags) << c.name;
        EXPECT_EQ(map.state_at(slot).kind, KeywordEntryKind::Unsupported) << c.name;
        EXPECT_EQ(map.entry_at(slot).valid, 0u) << c.name;
      }
    }
    EXPECT_EQ(copy.entry_at(last).valid, 3u) << c.name;
    EXPECT_NE(copy.entry_at(last).kind, KeywordEntryKind::Unsupported) << c.name;
  }
}

// A schema read under a draft of its own enters its own keywords under that draft and the
// reference targets under the document's, whether the targets come in one by one or as
// shared segments.
TEST(KeywordMap, ReferenceTargetsKeepTheDocumentsDraft) {
  struct Case {
    std::uint8_t own, targets;
    std::string_view schema;
    std::string_view entries;
  };
  constexpr std::string_view kNumber =
      R"({"$ref":"#/components/schemas/N","components":{"schemas":{
          "N":{"type":"number","exclusiveMinimum":5}}}})";
  constexpr std::string_view kPrefix =
      R"({"$ref":"#/components/schemas/P","components":{"schemas":{
          "P":{"prefixItems":[{"type":"string"}]}}}})";
  constexpr std::string_view kConst =
      R"({"const":1,"properties":{"a":{"$ref":"#/components/schemas/C"}},
          "components":{"schemas":{"C":{"const":2}}}})";
  const Case cases[] = {
      {0, 4, kNumber,
       "'' S=\n/$ref K=\n/components/schemas/N S=\n/components/schemas/N/exclusiveMinimum K=\n"
       "/components/schemas/N/type K=\n"},
      {0, 0, kNumber, "'' S=\n/$ref K=\n/components/schemas/N S=\n/components/schemas/N/type K=\n"},
      {2, 4, kPrefix,
       "'' S=\n/$ref K=\n/components/schemas/P S=\n/components/schemas/P/prefixItems K=\n"
       "/components/schemas/P/prefixItems/0 S=\n/components/schemas/P/prefixItems/0/type K=\n"},
      {2, 2, kPrefix, "'' S+\n/$ref K+\n/components/schemas/P S+\n"},
      {0, 4, kConst,
       "'' S=\n/components/schemas/C S=\n/components/schemas/C/const K=\n/properties K=\n"
       "/properties/a S=\n/properties/a/$ref K=\n"},
  };
  for (const Case& c : cases) {
    json::Value schema = *json::read_json(c.schema);
    ComponentInventories shared;
    for (ComponentInventories* inventories :
         {static_cast<ComponentInventories*>(nullptr), &shared}) {
      KeywordMap map;
      VisitedTargets visited;
      ASSERT_FALSE(
          build_keyword_map(schema, schema, c.own, visited, "", map, inventories, c.targets)
              .has_value());
      promote_positive_entries(map);
      EXPECT_EQ(describe(map), c.entries)
          << int{c.own} << " " << int{c.targets} << " " << (inventories != nullptr) << c.schema;
    }
  }
}

// A map that held entries before the build, and shares their keys with a copy, keeps them,
// and the copy its own, when segments do not fit and the targets are entered one by one.
TEST(KeywordMap, EntriesHeldBeforeABuildThatFallsBackStay) {
  json::Value schema = *json::read_json(
      R"({"allOf":[{"$ref":"#/components/schemas/P"},{"$ref":"#/components/schemas/P/properties/q"}],
         "components":{"schemas":{"P":{"properties":{"q":{"type":"string","maxLength":2}}}}}})");
  auto held = [] {
    KeywordMap map;
    map.insert_if_absent("/pre", KeywordEntryKind::ListMember, Satisfiability::Negative);
    map.insert_if_absent("/type", KeywordEntryKind::Unsupported, std::uint8_t{1});
    return map;
  };
  KeywordMap alone = held();
  VisitedTargets visited;
  ASSERT_FALSE(build_keyword_map(schema, schema, 4, visited, "", alone).has_value());
  KeywordMap map = held();
  const KeywordMap copy = map;
  ComponentInventories shared;
  VisitedTargets seen;
  ASSERT_FALSE(build_keyword_map(schema, schema, 4, seen, "", map, &shared).has_value());
  EXPECT_EQ(map.segment_count(), 0u);
  EXPECT_EQ(describe(map), describe(alone));
  EXPECT_EQ(map.collect_map_keys(), alone.collect_map_keys());
  EXPECT_EQ(describe(copy), "/pre L-\n/type U1\n");
}

// Schemas that refer to a target at the same location but hold other values there share no
// chain: each map reads its own schema's targets.
TEST(KeywordMap, ChainsFollowTheSchemasValues) {
  const std::string_view schemas[] = {
      R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"type":"string"}}}})",
      R"({"$ref":"#/components/schemas/A","components":{"schemas":{"A":{"properties":{"x":{"$ref":"#/components/schemas/B"}}},"B":{"maxItems":2}}}})",
      // Its chain enters a location first that the build met after the one entered next.
      R"({"$ref":"#/components/schemas/C","components":{"schemas":{"C":{"properties":{"z":{"$ref":"#/components/schemas/B"}}},"B":{"minLength":1}}}})",
  };
  ComponentInventories shared;
  for (std::string_view text : schemas) {
    json::Value schema = *json::read_json(text);
    KeywordMap alone;
    VisitedTargets visited;
    ASSERT_FALSE(build_keyword_map(schema, schema, 4, visited, "", alone).has_value());
    promote_positive_entries(alone);
    KeywordMap map;
    VisitedTargets seen;
    ASSERT_FALSE(build_keyword_map(schema, schema, 4, seen, "", map, &shared).has_value());
    promote_positive_entries(map);
    EXPECT_GT(map.segment_count(), 0u) << text;
    EXPECT_EQ(describe(map), describe(alone)) << text;
  }
}

// The entries a trace changes in the segments of a map lie side by side, in the order they
// were first changed, however full of holes the heap is that they were taken from (a load on
// the same thread leaves it so): a trace then reads a few pages instead of one per entry.
// They stay where they are while the map lives, moves included.
TEST(KeywordMap, EntriesChangedInSegmentsLieSideBySide) {
  std::string properties;
  for (int n = 0; n < 100; ++n) {
    properties += (n == 0 ? "" : ",") + fmt::format(R"("p{}":{{"minLength":1}})", n);
  }
  json::Value schema = *json::read_json(fmt::format(
      R"({{"$ref":"#/components/schemas/A","components":{{"schemas":{{"A":{{"properties":{{{}}}}}}}}}}})",
      properties));
  ComponentInventories shared;
  KeywordMap map;
  VisitedTargets visited;
  ASSERT_FALSE(build_keyword_map(schema, schema, 4, visited, "", map, &shared).has_value());
  ASSERT_GT(map.segment_count(), 0u);

  // Small holes, a page apart, as freed temporaries of a build leave them.
  constexpr std::size_t kHoles = 512;
  std::vector<void*> kept(kHoles);
  std::vector<void*> holes(kHoles);
  for (std::size_t n = 0; n < kHoles; ++n) {
    holes[n] = std::malloc(48);
    kept[n] = std::malloc(4096);
  }
  for (void* hole : holes) std::free(hole);

  std::vector<KeywordMap::Handle> handles;
  for (std::size_t slot = map.own_size(); slot < map.size(); ++slot) {
    handles.push_back(map.handle_at(slot));
  }
  for (void* block : kept) std::free(block);
  std::set<std::uintptr_t> pages;
  for (const KeywordMap::Handle& handle : handles) {
    pages.insert(reinterpret_cast<std::uintptr_t>(handle.entry) / 4096);
  }
  ASSERT_GT(handles.size(), 200u);
  EXPECT_LE(pages.size(), handles.size() / 16) << handles.size() << " entries";

  for (std::size_t n = 0; n < handles.size(); ++n) ++handles[n].entry->valid;
  KeywordMap moved = std::move(map);
  for (std::size_t n = 0; n < handles.size(); ++n) {
    const std::size_t slot = moved.own_size() + n;
    EXPECT_EQ(&moved.entry_at(slot), handles[n].entry);
    EXPECT_EQ(moved.handle_at(slot).entry, handles[n].entry);
  }
  const KeywordMap copy = moved;
  for (std::size_t slot = copy.own_size(); slot < copy.size(); ++slot) {
    EXPECT_EQ(copy.entry_at(slot).valid, 1u) << copy.key_at(slot);
    EXPECT_NE(&copy.entry_at(slot), &moved.entry_at(slot));
  }
}

}  // namespace
}  // namespace palomint::openapi
