/*
 * Tests the steps that index a JSON Schema document. scan_identity_keywords reads the identity
 * keywords per draft, subresources_of_keyword decides which keywords hold subschemas and in what
 * shape, and for_each_subresource visits those subschemas in order. walk_subresources_fully
 * records resources, anchors, local fragment targets and external references into a BuildState.
 * WalkTest owns all the state a walk needs and builds a fresh ReferenceScope and WalkContext over
 * it for each call. Tests that walk more than once reset state_ in between, while known_uris_,
 * cache_, seen_ and deferred_ carry over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/reader.h"
#include "referencing/pointer.h"
#include "referencing/subresources.h"

namespace palomint::referencing {
namespace {

// The result is a SharedUri, so later checks such as same_object can compare by object identity.
SharedUri shared(std::string_view text) {
  return SharedUri(*parse_uri_against_default_base(text));
}

TEST(ScanIdentityKeywords, Cases) {
  struct Case {
    Draft draft;
    std::string_view schema;
    const char* id;  // null for none
    // Null means no $ref is expected, as with id. The same holds for schema_uri.
    const char* ref;
    const char* schema_uri;
    bool has_anchor;
  };
  // In Draft7 a string $ref hides the sibling $id, while a non-string $ref does not. A "#foo" $id
  // counts as an anchor there but stays the id in the next draft. Non-string $id and $schema are
  // ignored. $dynamicAnchor counts as an anchor only in the newest listed draft and in Unknown.
  const Case cases[] = {
      {Draft::Draft4, R"({"id":"a.json","$id":"b.json"})", "a.json", nullptr, nullptr, false},
      {Draft::Draft6, R"({"id":"a.json","$id":"b.json"})", "b.json", nullptr, nullptr, false},
      {Draft::Draft7, R"({"$id":"a.json","$ref":"#/x"})", nullptr, "#/x", nullptr, false},
      {Draft::Draft7, R"({"$id":"a.json","$ref":5})", "a.json", nullptr, nullptr, false},
      {Draft::Draft7, R"({"$id":"#foo"})", nullptr, nullptr, nullptr, true},
      {Draft::Draft7, R"({"$id":"#foo","$ref":"r"})", nullptr, "r", nullptr, true},
      {Draft::Draft7, R"({"$id":"","$schema":"s"})", "", nullptr, "s", false},
      {Draft::Draft7, R"({"$id":7,"$schema":7})", nullptr, nullptr, nullptr, false},
      {Draft::Draft201909, R"({"$id":"#foo","$ref":"r"})", "#foo", "r", nullptr, false},
      {Draft::Draft201909, R"({"$dynamicAnchor":"d"})", nullptr, nullptr, nullptr, false},
      {Draft::Draft201909, R"({"$anchor":"a"})", nullptr, nullptr, nullptr, true},
      {Draft::Draft202012, R"({"$dynamicAnchor":"d"})", nullptr, nullptr, nullptr, true},
      {Draft::Unknown, R"({"$anchor":1,"$dynamicAnchor":"d"})", nullptr, nullptr, nullptr, true},
  };
  auto text = [](const std::optional<std::string_view>& v) {
    return v ? std::string(*v) : std::string("<none>");
  };
  auto expected = [](const char* s) { return s ? std::string(s) : std::string("<none>"); };
  for (const Case& c : cases) {
    json::Value value = *json::read_json(c.schema);
    IdentityKeywords ids = scan_identity_keywords(value, c.draft);
    EXPECT_EQ(text(ids.id), expected(c.id)) << c.schema;
    EXPECT_EQ(text(ids.ref), expected(c.ref)) << c.schema;
    EXPECT_EQ(text(ids.schema), expected(c.schema_uri)) << c.schema;
    EXPECT_EQ(ids.has_anchor, c.has_anchor) << c.schema;
  }
}

TEST(SubresourcesOfKeyword, Cases) {
  using K = SubresourceKind;
  struct Case {
    Draft draft;
    std::string_view name, value;
    SubresourceKind kind;
  };
  // The shape of the value matters as well as the draft. Draft7 items is ArrayElements for an
  // array and Single for an object, while Draft4 additionalItems true is not a subresource. Draft4
  // and Unknown accept the wider keyword set, including then, prefixItems and $defs. properties
  // given an array, allOf given an object, and names that are not keywords give NotSubresource.
  const Case cases[] = {
      {Draft::Draft4, "then", "{}", K::Single},
      {Draft::Draft4, "prefixItems", "[]", K::ArrayElements},
      {Draft::Draft4, "$defs", "{}", K::MapValues},
      {Draft::Draft4, "additionalItems", "true", K::NotSubresource},
      {Draft::Draft4, "additionalProperties", "{}", K::Single},
      {Draft::Draft6, "if", "{}", K::NotSubresource},
      {Draft::Draft6, "contains", "true", K::Single},
      {Draft::Draft7, "if", "{}", K::Single},
      {Draft::Draft7, "$defs", "{}", K::NotSubresource},
      {Draft::Draft7, "items", "[]", K::ArrayElements},
      {Draft::Draft7, "items", "{}", K::Single},
      {Draft::Draft7, "dependencies", "{}", K::MapObjectValues},
      {Draft::Draft201909, "unevaluatedItems", "{}", K::Single},
      {Draft::Draft201909, "prefixItems", "[]", K::NotSubresource},
      {Draft::Draft202012, "items", "[]", K::Single},
      {Draft::Draft202012, "additionalItems", "{}", K::NotSubresource},
      {Draft::Draft202012, "dependencies", "{}", K::NotSubresource},
      {Draft::Unknown, "prefixItems", "[]", K::ArrayElements},
      {Draft::Draft202012, "properties", "[]", K::NotSubresource},
      {Draft::Draft202012, "allOf", "{}", K::NotSubresource},
      {Draft::Draft202012, "title", "{}", K::NotSubresource},
      {Draft::Draft202012, "propertie", "{}", K::NotSubresource},
  };
  for (const Case& c : cases) {
    json::Value value = *json::read_json(c.value);
    EXPECT_EQ(subresources_of_keyword(c.draft, c.name, value), c.kind)
        << static_cast<int>(c.draft) << " " << c.name;
  }
}

TEST(ForEachSubresource, VisitsInNameOrderAndSkipsPropertyDependencies) {
  json::Value schema = *json::read_json(R"({
    "properties": {"b": {"n": 1}, "a": {"n": 2}},
    "allOf": [{"n": 3}, {"n": 4}],
    "dependencies": {"x": ["y"], "z": {"n": 5}},
    "not": {"n": 6},
    "enum": [{"n": 7}]
  })");
  std::vector<std::string> seen;
  // Keywords are visited by name (allOf, dependencies, not, properties) and map members by name
  // too ("a" before "b"). The array-valued dependency "x" and the enum entries are not visited.
  for_each_subresource(Draft::Draft7, schema, [&](const SubresourceChild& child) {
    seen.push_back(std::string(child.keyword) + "/" +
                   (child.kind == SubresourceKind::ArrayElements ? std::to_string(child.index)
                                                                 : std::string(child.name)) +
                   "=" + json::to_json(*child.value.find("n")));
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"allOf/0=3", "allOf/1=4", "dependencies/z=5", "not/=6",
                                            "properties/a=2", "properties/b=1"}));
}

// One borrowed document walked as a registry build walks it.
class WalkTest : public ::testing::Test {
 protected:
  std::expected<void, ReferencingError> walk(std::string_view text, Draft draft,
                                             std::string_view uri = "http://x/dir/root.json") {
    doc_ = *json::read_json(text);
    document_uri_ = shared(uri);
    ReferenceScope scope{state_, cache_, seen_, doc_, *document_uri_};
    WalkContext context{scope, known_uris_, deferred_};
    return walk_subresources_fully(context, *document_uri_, doc_, draft, true);
  }

  const json::Value& at(std::string_view pointer) {
    // Tests compare this address with index entries, so equality means the index refers to the
    // node inside doc_.
    const json::Value* found = pointer_lookup(doc_, pointer);
    EXPECT_NE(found, nullptr) << pointer;
    return *found;
  }
  const json::Value* resource(std::string_view uri) {
    const ResourceEntry* entry = state_.index.resources.find(uri);
    // Null when the URI was never indexed.
    return entry == nullptr ? nullptr : entry->contents();
  }
  const Anchor* anchor(std::string_view uri, std::string_view name) {
    const AnchorNames* names = state_.index.anchors.find(uri);
    // Null both when the URI has no anchors and when the name is not among them.
    return names == nullptr ? nullptr : names->find(name);
  }
  std::vector<std::string> external() {
    std::vector<std::string> out;
    for (const ExternalReference& r : state_.external_references) {
      out.push_back((r.from_schema ? "$schema " : "$ref ") + r.reference + " -> " +
                    std::string(r.resolved.text()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  json::Value doc_;
  // Optional because it is only set inside walk or directly by a test.
  std::optional<SharedUri> document_uri_;
  BuildState state_;
  // Receives every URI produced by resolving an $id, which tests check to see which ids were
  // accepted.
  UriSet known_uris_;
  UriCache cache_;
  LocalReferencesSeen seen_;
  std::vector<DeferredWalk> deferred_;
};

TEST_F(WalkTest, IdentifiersAndAnchorsOfDraft7) {
  // Under Draft7, "#foo" and "#" become anchors of the root URI, and "x.json#foo" is a resource
  // with its fragment kept. "a.json" is hidden by its string $ref, and "b.json" survives a
  // non-string $ref.
  ASSERT_TRUE(walk(R"({
    "definitions": {
      "anchor": {"$id": "#foo"},
      "empty": {"$id": "#"},
      "fragment_id": {"$id": "x.json#foo"},
      "hidden": {"$id": "a.json", "$ref": "#/definitions/anchor"},
      "kept": {"$id": "b.json", "$ref": 5},
      "nested": {"$id": "sub/c.json", "items": {"$id": "d.json"}}
    }
  })",
                   Draft::Draft7));
  EXPECT_EQ(anchor("http://x/dir/root.json", "foo")->resource.contents(),
            &at("/definitions/anchor"));
  EXPECT_NE(anchor("http://x/dir/root.json", ""), nullptr);
  EXPECT_EQ(anchor("http://x/dir/x.json#foo", "foo"), nullptr);
  EXPECT_EQ(resource("http://x/dir/x.json#foo"), &at("/definitions/fragment_id"));
  EXPECT_EQ(resource("http://x/dir/a.json"), nullptr);
  EXPECT_EQ(resource("http://x/dir/b.json"), &at("/definitions/kept"));
  EXPECT_EQ(resource("http://x/dir/sub/c.json"), &at("/definitions/nested"));
  // d.json resolves against its parent's sub/c.json, not against the root.
  EXPECT_EQ(resource("http://x/dir/sub/d.json"), &at("/definitions/nested/items"));
  EXPECT_EQ(resource("http://x/dir/root.json"), nullptr);  // the caller indexes the document
  for (std::string_view uri : {"http://x/dir/b.json", "http://x/dir/sub/c.json",
                               "http://x/dir/sub/d.json", "http://x/dir/x.json#foo"}) {
    EXPECT_TRUE(known_uris_.contains(uri)) << uri;
  }
  // The id hidden by $ref is not resolved at all, so it never reaches known_uris_.
  EXPECT_FALSE(known_uris_.contains(std::string_view("http://x/dir/a.json")));
}

TEST_F(WalkTest, PlainAndDynamicAnchorsByDraft) {
  // The same schema is walked under two drafts. Only the newer one registers $dynamicAnchor, and
  // it registers it as Dynamic.
  const char* schema = R"({"$defs": {"s": {"$anchor": "a", "$dynamicAnchor": "d"}}})";
  ASSERT_TRUE(walk(schema, Draft::Draft201909));
  EXPECT_NE(anchor("http://x/dir/root.json", "a"), nullptr);
  EXPECT_EQ(anchor("http://x/dir/root.json", "d"), nullptr);
  // The index would otherwise keep the entries of the first walk.
  state_ = BuildState();
  ASSERT_TRUE(walk(schema, Draft::Draft202012));
  EXPECT_EQ(anchor("http://x/dir/root.json", "d")->kind, AnchorKind::Dynamic);
}

TEST_F(WalkTest, LaterIdentifierOfTheSameUriWins) {
  // Both subschemas claim same.json, so anchors of one URI are merged from both.
  ASSERT_TRUE(walk(R"({"$defs": {
    "a": {"$id": "same.json", "$anchor": "x", "$dynamicAnchor": "only_a"},
    "b": {"$id": "same.json", "$anchor": "x"}
  }})",
                   Draft::Draft202012));
  // The resource and the shared anchor name x take the later subschema b.
  EXPECT_EQ(resource("http://x/dir/same.json"), &at("/$defs/b"));
  EXPECT_EQ(anchor("http://x/dir/same.json", "x")->resource.contents(), &at("/$defs/b"));
  // An anchor that only a declares stays pointing at a, so anchors are not dropped when the
  // resource is replaced.
  EXPECT_EQ(anchor("http://x/dir/same.json", "only_a")->resource.contents(), &at("/$defs/a"));
}

TEST_F(WalkTest, RootIdentifier) {
  // An $id equal to the document URI adds nothing to either map.
  ASSERT_TRUE(walk(R"({"$id": "http://x/dir/root.json", "$anchor": "r"})", Draft::Draft202012));
  EXPECT_TRUE(state_.index.resources.empty());
  EXPECT_TRUE(state_.index.anchors.empty());
  state_ = BuildState();
  ASSERT_TRUE(walk(R"({"$id": "other.json"})", Draft::Draft202012));
  // A differing root $id indexes the document itself under the new URI.
  EXPECT_EQ(resource("http://x/dir/other.json"), &doc_);
}

TEST_F(WalkTest, DeepSubschemasAreWalkedLaterWithoutRecursingFurther) {
  constexpr int kLevels = 200;
  // The reader caps nesting, so the document is built from values.
  json::Value inner = json::Value::object({});
  for (int i = kLevels; i >= 1; --i) {
    std::vector<json::Member> members;
    members.push_back({json::Value::string("$id"),
                       json::Value::string("http://x/n" + std::to_string(i) + ".json")});
    members.push_back({json::Value::string("not"), inner});
    inner = json::Value::object(std::move(members));
  }
  doc_ = json::Value::object({{json::Value::string("not"), inner}});
  document_uri_ = shared("http://x/root.json");
  ReferenceScope scope{state_, cache_, seen_, doc_, *document_uri_};
  WalkContext context{scope, known_uris_, deferred_};
  ASSERT_TRUE(walk_subresources_fully(context, *document_uri_, doc_, Draft::Draft202012, true));
  // Nothing is left in deferred_, so the full walk has itself processed whatever it put off.
  EXPECT_TRUE(deferred_.empty());
  const json::Value* expected = &doc_;
  // Level i is reached after i steps down "not" from the root.
  for (int i = 1; i <= kLevels; ++i) {
    expected = expected->find("not");
    EXPECT_EQ(resource("http://x/n" + std::to_string(i) + ".json"), expected) << i;
  }
}

TEST_F(WalkTest, LocalReferences) {
  // Only "#/definitions/a" yields a fragment target. "#", the anchor "#foo", the doubled "##" form
  // and the pointer to a missing definition yield none, and none of them is external.
  ASSERT_TRUE(walk(R"({
    "definitions": {"a": {"type": "string"}},
    "properties": {
      "self": {"$ref": "#"},
      "anchor": {"$ref": "#foo"},
      "one": {"$ref": "#/definitions/a"},
      "two": {"$ref": "#/definitions/a"},
      "doubled": {"$ref": "##/definitions/a"},
      "missing": {"$ref": "#/definitions/missing"}
    }
  })",
                   Draft::Draft7));
  // The two identical references give two entries.
  ASSERT_EQ(state_.fragment_targets.size(), 2u);
  for (const FragmentTarget& target : state_.fragment_targets) {
    EXPECT_EQ(target.pointer, "/definitions/a");
    EXPECT_EQ(target.target, &at("/definitions/a"));
    EXPECT_EQ(target.document_uri.text(), "http://x/dir/root.json");
  }
  EXPECT_TRUE(state_.external_references.empty());
}

TEST_F(WalkTest, MetaSchemaReferences) {
  struct Case {
    std::string_view schema;
    bool flag;
    std::vector<std::string> external;
  };
  // A $ref to a recognised meta-schema sets the flag and is not collected. The same URI under
  // $schema is not collected but leaves the flag unset. The https variant of the draft-07 URI is
  // not recognised, so it is collected as external. A relative $ref resolved under the $id of the
  // last case also sets the flag and collects nothing.
  const Case cases[] = {
      {R"({"$ref": "http://json-schema.org/draft-07/schema#"})", true, {}},
      {R"({"$schema": "http://json-schema.org/draft-07/schema#"})", false, {}},
      {R"({"$ref": "https://json-schema.org/draft/2020-12/meta/core"})", true, {}},
      {R"({"$ref": "https://json-schema.org/draft-07/schema"})",
       false,
       {"$ref https://json-schema.org/draft-07/schema -> https://json-schema.org/draft-07/schema"}},
      {R"({"$defs": {"a": {"$id": "https://json-schema.org/draft/x", "$ref": "local.json"}}})",
       true,
       {}},
  };
  for (const Case& c : cases) {
    state_ = BuildState();
    ASSERT_TRUE(walk(c.schema, Draft::Draft202012));
    EXPECT_EQ(state_.meta_schema_referenced, c.flag) << c.schema;
    EXPECT_EQ(external(), c.external) << c.schema;
  }
}

TEST_F(WalkTest, ExternalReferencesResolveAgainstTheirBase) {
  ASSERT_TRUE(walk(R"({
    "$schema": "urn:custom:meta",
    "$defs": {
      "plain": {"$ref": "other.json#/a"},
      "empty": {"$ref": ""},
      "under_fragment_id": {
        "$id": "http://y/s.json#frag",
        "$defs": {
          "spaced": {"$ref": "t.json#a b"},
          "valid": {"$ref": "t.json#/x%20y"},
          "bare": {"$ref": "u.json"},
          "absolute": {"$ref": "http://z/v.json"}
        }
      }
    }
  })",
                   Draft::Draft202012));
  EXPECT_EQ(external(), (std::vector<std::string>{
                            "$ref  -> http://x/dir/root.json",
                            "$ref http://z/v.json -> http://z/v.json",
                            "$ref other.json#/a -> http://x/dir/other.json#/a",
                            "$ref t.json#/x%20y -> http://y/t.json#/x%20y",
                            "$ref t.json#a b -> http://y/t.json#a%20b",
                            "$ref u.json -> http://y/u.json",
                            "$schema urn:custom:meta -> urn:custom:meta",
                        }));
}

TEST_F(WalkTest, InvalidReferencesAndIdentifiersFailTheWalk) {
  struct Case {
    std::string_view schema;
    std::string_view message;
  };
  // A space in a $ref or an $id fails the walk with the character's index. A relative reference
  // cannot be resolved against a urn base with a rootless path and no authority.
  const Case cases[] = {
      {R"({"$defs": {"a": {"$ref": "a b"}}})",
       "Invalid URI reference 'a b': unexpected character at index 1"},
      {R"({"$defs": {"a": {"$id": "c d"}}})",
       "Invalid URI reference 'c d': unexpected character at index 1"},
      {R"({"$defs": {"a": {"$id": "urn:x:y", "$ref": "rel.json"}}})",
       "Failed to resolve 'rel.json' against 'urn:x:y': when base has a rootless path and no "
       "authority, reference should either have scheme, be empty or start with '#'"},
  };
  for (const Case& c : cases) {
    state_ = BuildState();
    auto result = walk(c.schema, Draft::Draft202012);
    ASSERT_FALSE(result.has_value()) << c.schema;
    EXPECT_EQ(result.error().message(), c.message);
  }
}

TEST_F(WalkTest, SubschemaDraftFollowsItsOwnSchema) {
  // The walk starts as Draft7, but a subschema with its own $schema switches the draft for its
  // subtree. The newest draft walks $defs, so modern.json is indexed. An unrecognised $schema
  // still lets prefixItems be walked. "old" stays Draft7, where $defs is not a subresource.
  ASSERT_TRUE(walk(R"({
    "definitions": {
      "modern": {
        "$schema": "https://json-schema.org/draft/2020-12/schema",
        "$defs": {"a": {"$id": "modern.json"}}
      },
      "custom": {"$schema": "urn:unknown", "prefixItems": [{"$id": "custom.json"}]},
      "old": {"$defs": {"a": {"$id": "old.json"}}}
    }
  })",
                   Draft::Draft7));
  EXPECT_NE(resource("http://x/dir/modern.json"), nullptr);
  EXPECT_NE(resource("http://x/dir/custom.json"), nullptr);
  EXPECT_EQ(resource("http://x/dir/old.json"), nullptr);
}

TEST_F(WalkTest, Draft4WalksTheWiderKeywordSet) {
  // Draft4 reads "id" rather than "$id" and walks then and prefixItems. The property dependency
  // "a" is skipped, while the schema dependency "c" is walked.
  ASSERT_TRUE(walk(R"({
    "then": {"id": "then.json"},
    "prefixItems": [{"id": "prefix.json"}],
    "dependencies": {"a": ["b"], "c": {"id": "dep.json"}}
  })",
                   Draft::Draft4));
  EXPECT_EQ(resource("http://x/dir/then.json"), &at("/then"));
  EXPECT_EQ(resource("http://x/dir/prefix.json"), &at("/prefixItems/0"));
  EXPECT_EQ(resource("http://x/dir/dep.json"), &at("/dependencies/c"));
}

TEST_F(WalkTest, ReferencesOfAVisitedValueAreNotCollectedAgain) {
  // Only external_references is cleared between the walks. seen_, cache_ and known_uris_ carry
  // over from the first walk, and the empty result shows the second walk skips the value.
  const char* schema = R"({"properties": {"a": {"$ref": "other.json"}}})";
  ASSERT_TRUE(walk(schema, Draft::Draft202012));
  EXPECT_EQ(state_.external_references.size(), 1u);
  state_.external_references.clear();
  // Same document value, base object and draft: already visited.
  ReferenceScope scope{state_, cache_, seen_, doc_, *document_uri_};
  WalkContext context{scope, known_uris_, deferred_};
  ASSERT_TRUE(walk_subresources_fully(context, *document_uri_, doc_, Draft::Draft202012, true));
  EXPECT_TRUE(state_.external_references.empty());
}

TEST(ResolveIdAgainstBase, Cases) {
  struct Case {
    std::string_view id, uri;
    bool changed;
  };
  const Case cases[] = {
      {"#anchor", "http://h/dir/s.json", false},  {"", "http://h/dir/s.json", false},
      {"s.json", "http://h/dir/s.json", false},   {"t.json#", "http://h/dir/t.json", true},
      {"t.json##", "http://h/dir/t.json#", true}, {"t.json#f", "http://h/dir/t.json#f", true},
  };
  for (const Case& c : cases) {
    SharedUri base = shared("http://h/dir/s.json");
    // Fresh per case, so containing the URI proves that this call added it.
    UriSet known;
    UriCache cache;
    auto resolved = resolve_id_against_base(base, c.id, known, cache);
    ASSERT_TRUE(resolved.has_value()) << c.id;
    EXPECT_EQ(resolved->uri.text(), c.uri) << c.id;
    EXPECT_EQ(resolved->changed, c.changed) << c.id;
    EXPECT_TRUE(known.contains(c.uri)) << c.id;
    if (c.id.starts_with('#')) {
      // An id starting with '#' hands back the base object itself rather than a new URI.
      EXPECT_TRUE(resolved->uri.same_object(base));
    }
  }
}

}  // namespace
}  // namespace palomint::referencing
