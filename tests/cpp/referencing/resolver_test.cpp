/*
 * Exercises Resolver lookups over registries built from in-memory documents: pointer and anchor
 * references, base URIs of embedded resources per draft, dynamic and recursive references,
 * vocabulary detection, concurrent use and very long dynamic scopes. Documents parses and
 * registers every text, prepares one registry and owns the parsed values the registry borrows. A
 * Resolver pairs that registry with a base URI, and each successful lookup returns contents, a
 * draft and a new resolver whose base and dynamic scope follow where the reference led. Results
 * are compared through describe, which reduces a found schema to its title.
 */
#include "referencing/resolver.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "json/reader.h"
#include "support/json_text.h"

namespace palomint::referencing {
namespace {

// Dereferences the parse result without checking, so only parseable text may be passed.
SharedUri shared(std::string_view text) {
  return SharedUri(*parse_uri_against_default_base(text));
}

using testing::parse;

// The "title" of an object, else its JSON.
std::string describe(const json::Value& value) {
  // Non-objects and untitled objects print as JSON, so the array element 11 describes as "11". A
  // title is read with as_string, so it must be a string.
  const json::Value* title = value.is_object() ? value.find("title") : nullptr;
  return title != nullptr ? std::string(title->as_string()) : json::to_json(value);
}

// Borrowed documents by URI and the registry over them.
class Documents {
 public:
  // Each document's draft comes from its own $schema, falling back to draft when there is none. A
  // failed prepare is reported through EXPECT rather than returned.
  Documents(std::initializer_list<std::pair<std::string_view, std::string_view>> documents,
            Draft draft = Draft::Draft202012) {
    // All texts are parsed before any is registered, so later push_back reallocations cannot move
    // values the builder already holds references to.
    for (const auto& [uri, text] : documents) values_.push_back(parse(text));
    RegistryBuilder builder;
    std::size_t i = 0;
    for (const auto& [uri, text] : documents) {
      const json::Value& value = values_[i++];
      builder =
          *register_schema_resource(std::move(builder), uri, value, draft_for_value(draft, value));
    }
    auto prepared = std::move(builder).prepare();
    EXPECT_TRUE(prepared.has_value()) << prepared.error().message();
    registry_.emplace(std::move(*prepared));
  }

  const Registry& registry() const { return *registry_; }
  Resolver resolver(std::string_view base) const { return Resolver(*registry_, shared(base)); }

 private:
  std::vector<json::Value> values_;
  // Optional because the registry only exists once prepare has run in the constructor body.
  std::optional<Registry> registry_;
};

// Member names exercise pointer escaping ('a/b' against 'a' then 'b'), an array for index parsing,
// an anchor, two embedded $id resources and a non-ASCII name reached through percent-decoded
// UTF-8.
constexpr std::string_view kRoot = R"({
  "title": "root",
  "$defs": {
    "a/b": {"title": "slash"},
    "a": {"b": {"title": "nested"}},
    "x": [10, 11, 12],
    "named": {"$anchor": "foo", "title": "anchored"},
    "sub": {"$id": "sub.json", "title": "sub", "$defs": {"inner": {"title": "inner"}}}
  },
  "items": {"$id": "items.json", "title": "items"},
  "\u00e9": {"title": "accented"}
})";

TEST(ResolverLookup, References) {
  // An empty base marks an expected failure whose message is in found_or_error. Otherwise base is
  // the URI the returned resolver must carry, and failure names the array-index detail the error
  // must hold.
  struct Case {
    std::string_view reference;
    std::string_view found_or_error;
    std::string_view base = "http://h/root.json";
    std::optional<ArrayIndexFailure> failure = std::nullopt;
  };
  // Percent-decoding happens before the pointer is split, so '%2F' acts as a separator and reaches
  // "nested", while '~1' reaches "slash". Against an array '+1' and '01' read as index 1, unlike
  // in parse_pointer_path. '-1' and '+' fail with InvalidDigit, '' with Empty, and 25 digits with
  // Overflow. An undecodable '%zz' is kept literally and is simply missing. Retrieval is refused
  // once the registry is populated. A pointer into sub.json's subtree moves the base to sub.json.
  const Case cases[] = {
      {"#", "root"},
      {"", "root"},
      {"root.json", "root"},
      {"#/$defs/a%2Fb", "nested"},
      {"#/$defs/a~1b", "slash"},
      {"#/$defs/x/+1", "11"},
      {"#/$defs/x/01", "11"},
      {"#/$defs/x/-1", "Failed to parse array index '-1' in pointer '/$defs/x/-1'", "",
       ArrayIndexFailure::InvalidDigit},
      {"#/$defs/x/+", "Failed to parse array index '+' in pointer '/$defs/x/+'", "",
       ArrayIndexFailure::InvalidDigit},
      {"#/$defs/x/", "Failed to parse array index '' in pointer '/$defs/x/'", "",
       ArrayIndexFailure::Empty},
      {"#/$defs/x/1234567890123456789012345",
       "Failed to parse array index '1234567890123456789012345' in pointer "
       "'/$defs/x/1234567890123456789012345'",
       "", ArrayIndexFailure::Overflow},
      {"#/$defs/x/3", "Pointer '/$defs/x/3' does not exist", ""},
      {"#/$defs/x/0/deeper", "Pointer '/$defs/x/0/deeper' does not exist", ""},
      {"#/$defs/missing", "Pointer '/$defs/missing' does not exist", ""},
      {"#/%zz", "Pointer '/%zz' does not exist", ""},
      {"#/%FF",
       "Invalid percent encoding in pointer '/%FF': the decoded bytes do not represent valid UTF-8",
       ""},
      {"#/%C3%A9", "accented"},
      {"#foo", "anchored"},
      {"#foo/bar", "Anchor 'foo/bar' is invalid", ""},
      {"#nope", "Anchor 'nope' does not exist", ""},
      {"other.json#/a",
       "Resource 'http://h/other.json' is not present in a registry and retrieving it failed: "
       "Retrieving external resources is not supported once the registry is populated",
       ""},
      {"http://h/a b.json",
       "Invalid URI reference 'http://h/a b.json': unexpected character at "
       "index 10",
       ""},
      {"sub.json", "sub", "http://h/sub.json"},
      {"sub.json#/$defs/inner", "inner", "http://h/sub.json"},
      {"#/$defs/sub/$defs/inner", "inner", "http://h/sub.json"},
      {"#/items", "items", "http://h/items.json"},
      {"items.json", "items", "http://h/items.json"},
      {"#/$defs/named", "anchored"},
  };
  Documents documents({{"http://h/root.json", kRoot}});
  const Resolver resolver = documents.resolver("http://h/root.json");
  // Twice: a failed lookup must leave nothing behind that changes a later one.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      auto resolved = resolver.lookup(c.reference);
      // A failure case is recognised by its empty base alone; the failure field is checked only
      // when it is set.
      if (c.base.empty()) {
        ASSERT_FALSE(resolved.has_value()) << c.reference;
        EXPECT_EQ(resolved.error().message(), c.found_or_error) << c.reference;
        if (c.failure) {
          // The error is typed, so besides its message the InvalidArrayIndex detail must say why
          // the index failed.
          const auto* index = resolved.error().get_if<ReferencingError::InvalidArrayIndex>();
          ASSERT_NE(index, nullptr) << c.reference;
          EXPECT_EQ(index->failure, *c.failure) << c.reference;
        }
        continue;
      }
      ASSERT_TRUE(resolved.has_value()) << c.reference << ": " << resolved.error().message();
      EXPECT_EQ(describe(*resolved->contents), c.found_or_error) << c.reference;
      EXPECT_EQ(resolved->resolver.base_uri().text(), c.base) << c.reference;
      // No document here has a $schema, so every result carries the 2020-12 default.
      EXPECT_EQ(resolved->draft, Draft::Draft202012) << c.reference;
    }
  }
}

TEST(ResolverLookup, SubresourceScopesByDraft) {
  struct Case {
    Draft draft;
    std::string_view schema;
    std::string_view reference;
    std::string_view base;
  };
  const Case cases[] = {
      {Draft::Draft7, R"({"definitions":{"a":{"$id":"a.json"}}})", "#/definitions/a",
       "http://h/a.json"},
      {Draft::Draft7, R"({"items":{"$id":"i.json"}})", "#/items", "http://h/i.json"},
      {Draft::Draft7, R"({"items":[{"$id":"i.json"}]})", "#/items/0", "http://h/i.json"},
      {Draft::Draft7, R"({"items":[{"$id":"i.json"}]})", "#/items", "http://h/s.json"},
      {Draft::Draft7, R"({"definitions":{"a":{"$id":"a.json","$ref":"#"}}})", "#/definitions/a",
       "http://h/s.json"},
      {Draft::Draft4, R"({"then":{"id":"t.json"}})", "#/then", "http://h/s.json"},
      {Draft::Draft4, R"({"not":{"id":"n.json"}})", "#/not", "http://h/n.json"},
      {Draft::Draft201909, R"({"dependencies":{"x":{"$id":"d.json"}}})", "#/dependencies/x",
       "http://h/d.json"},
      {Draft::Draft202012, R"({"prefixItems":[{"$id":"p.json"}]})", "#/prefixItems/0",
       "http://h/p.json"},
      {Draft::Draft202012, R"({"properties":{"$id":"p.json"}})", "#/properties", "http://h/s.json"},
      {Draft::Draft202012, R"({"properties":{"properties":{"$id":"p.json"}}})",
       "#/properties/properties", "http://h/p.json"},
      {Draft::Draft202012, R"({"title":{"$id":"t.json"}})", "#/title", "http://h/s.json"},
      {Draft::Draft202012, R"({"$defs":{"a":{"$id":"a/","$defs":{"b":{"$id":"b.json"}}}}})",
       "#/$defs/a/$defs/b", "http://h/a/b.json"},
  };
  for (const Case& c : cases) {
    // None of these schemas has $schema, so each takes c.draft, which the last check confirms.
    Documents documents({{"http://h/s.json", c.schema}}, c.draft);
    auto resolved = documents.resolver("http://h/s.json").lookup(c.reference);
    ASSERT_TRUE(resolved.has_value()) << c.schema << ": " << resolved.error().message();
    EXPECT_EQ(resolved->resolver.base_uri().text(), c.base) << c.schema;
    EXPECT_EQ(resolved->draft, c.draft) << c.schema;
  }
}

// Walks outer, then middle, then inner, and resolves #node from inner. If outer's $dynamicAnchor
// is named node, outer wins. A plain $anchor in outer doesn't count, so middle's dynamic anchor
// wins. With no dynamic anchor outside inner, inner's own is found.
TEST(ResolverLookup, DynamicAnchorsTakeTheOutermostScope) {
  struct Case {
    std::string_view outer;
    std::string_view middle;
    std::string_view found;
  };
  const Case cases[] = {
      {R"({"$dynamicAnchor":"node","title":"outer"})",
       R"({"$dynamicAnchor":"node","title":"middle"})", "outer"},
      {R"({"$anchor":"node","title":"outer"})", R"({"$dynamicAnchor":"node","title":"middle"})",
       "middle"},
      {R"({"title":"outer"})", R"({"title":"middle"})", "inner"},
  };
  for (const Case& c : cases) {
    Documents documents({{"http://h/outer.json", c.outer},
                         {"http://h/middle.json", c.middle},
                         {"http://h/inner.json", R"({"$dynamicAnchor":"node","title":"inner"})"}});
    auto middle = documents.resolver("http://h/outer.json").lookup("middle.json");
    ASSERT_TRUE(middle.has_value());
    auto inner = middle->resolver.lookup("inner.json");
    ASSERT_TRUE(inner.has_value());
    std::vector<std::string> scope;
    for (const SharedUri& uri : inner->resolver.dynamic_scope()) scope.emplace_back(uri.text());
    // The scope holds the earlier resources, most recent first, and not inner itself.
    EXPECT_EQ(scope, (std::vector<std::string>{"http://h/middle.json", "http://h/outer.json"}));

    auto found = inner->resolver.lookup("#node");
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(describe(*found->contents), c.found) << c.outer;
  }
}

// When #node lands on an anchor in an outer resource, the returned resolver takes that resource's
// base. So sibling.json and #/$defs/leaf resolve beside outer.json, or beside its declared $id,
// and not beside dir/inner.json. This holds whether the anchor sits at the root or under $defs.
TEST(ResolverLookup, OuterDynamicAnchorsResolveAgainstTheirOwnResource) {
  struct Case {
    std::string_view outer;      // registered as http://h/outer.json
    std::string_view reference;  // looked up from the anchor's schema
    std::string_view base;
    std::string_view found;
  };
  const Case cases[] = {
      {R"({"$dynamicAnchor":"node"})", "sibling.json", "http://h/outer.json", "outer sibling"},
      {R"({"$defs":{"n":{"$dynamicAnchor":"node"},"leaf":{"title":"outer leaf"}}})", "#/$defs/leaf",
       "http://h/outer.json", "outer leaf"},
      {R"({"$id":"http://h/real/outer.json","$dynamicAnchor":"node"})", "sibling.json",
       "http://h/real/outer.json", "real sibling"},
      {R"({"$id":"http://h/real/outer.json","$defs":{"n":{"$dynamicAnchor":"node"}}})",
       "sibling.json", "http://h/real/outer.json", "real sibling"},
  };
  for (const Case& c : cases) {
    Documents documents({{"http://h/outer.json", c.outer},
                         {"http://h/dir/inner.json",
                          R"({"$dynamicAnchor":"node","$defs":{"leaf":{"title":"inner leaf"}}})"},
                         {"http://h/sibling.json", R"({"title":"outer sibling"})"},
                         {"http://h/dir/sibling.json", R"({"title":"inner sibling"})"},
                         {"http://h/real/sibling.json", R"({"title":"real sibling"})"}});
    auto inner = documents.resolver("http://h/outer.json").lookup("dir/inner.json");
    ASSERT_TRUE(inner.has_value()) << inner.error().message();
    auto anchored = inner->resolver.lookup("#node");
    ASSERT_TRUE(anchored.has_value()) << anchored.error().message();
    EXPECT_EQ(anchored->resolver.base_uri().text(), c.base) << c.outer;
    auto found = anchored->resolver.lookup(c.reference);
    ASSERT_TRUE(found.has_value()) << c.outer << ": " << found.error().message();
    EXPECT_EQ(describe(*found->contents), c.found) << c.outer;
  }
}

// Looked up from node: with both $recursiveAnchor values true the outer tree is found. If node's
// value is false, or the string "true" rather than the boolean, the lookup stays at node. If
// tree's is false, it also stays at node.
TEST(ResolverLookup, RecursiveRef) {
  struct Case {
    std::string_view tree_anchor;
    std::string_view node_anchor;
    std::string_view found;
  };
  const Case cases[] = {
      {"true", "true", "tree"},
      {"true", "false", "node"},
      {"true", R"("true")", "node"},
      {"false", "true", "node"},
  };
  for (const Case& c : cases) {
    const std::string tree =
        R"({"title":"tree","$recursiveAnchor":)" + std::string(c.tree_anchor) + "}";
    const std::string node =
        R"({"title":"node","$recursiveAnchor":)" + std::string(c.node_anchor) + "}";
    // Draft 2019-09, since that draft defines $recursiveAnchor.
    Documents documents({{"http://h/tree.json", tree}, {"http://h/node.json", node}},
                        Draft::Draft201909);
    auto at_node = documents.resolver("http://h/tree.json").lookup("node.json");
    ASSERT_TRUE(at_node.has_value());
    auto found = at_node->resolver.lookup_recursive_ref();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(describe(*found->contents), c.found) << tree << " " << node;
  }
}

// find_vocabularies returns bits for known vocabularies plus a list of custom vocabulary URIs,
// taken from the meta-schema named by the schema's $schema or from the draft when none is
// registered.
TEST(RegistryFindVocabularies, Cases) {
  Documents documents({
      {"http://h/core-applicator.json",
       R"({"$id":"urn:m","$vocabulary":{
             "https://json-schema.org/draft/2020-12/vocab/core":true,
             "https://json-schema.org/draft/2020-12/vocab/applicator":true,
             "https://json-schema.org/draft/2020-12/vocab/validation":false}})"},
      {"http://h/no-id.json",
       R"({"$vocabulary":{"https://json-schema.org/draft/2020-12/vocab/core":true}})"},
      {"http://h/custom.json", R"({"$id":"urn:c","$vocabulary":{"urn:v":true}})"},
      {"http://h/bad-name.json", R"({"$id":"urn:b","$vocabulary":{"a b":true}})"},
      {"http://h/bad-name-off.json",
       R"({"$id":"urn:o","$vocabulary":{"a b":false,
             "https://json-schema.org/draft/2020-12/vocab/content":true}})"},
      {"http://h/as-2019.json", R"({"$id":"https://json-schema.org/draft/2019-09/schema"})"},
  });
  using V = Vocabulary;
  // The five vocabularies the 2019-09 meta-schema declares.
  constexpr std::uint8_t k2019 = 1u << V::Core | 1u << V::Applicator | 1u << V::Validation |
                                 1u << V::MetaData | 1u << V::Content;
  struct Case {
    Draft draft;
    std::string_view schema;
    std::uint8_t bits;
    std::string_view custom = "";
  };
  // 0xff means every known bit. A registered meta-schema with $id yields only the vocabularies it
  // marks true. One without $id yields every known bit, as does one declaring an invalid name as
  // true. An invalid name marked false is skipped, keeping content. A meta-schema whose $id is the
  // 2019-09 URI behaves like 2019-09. Unregistered or invalid $schema URIs fall back to every
  // known bit. Draft 7 has none.
  const Case cases[] = {
      {Draft::Draft202012, R"({"$schema":"https://json-schema.org/draft/2019-09/schema"})", k2019},
      {Draft::Draft202012, "{}", 0xff},
      {Draft::Draft7, "{}", 0},
      {Draft::Unknown, "{}", 0xff},
      {Draft::Draft202012, R"({"$schema":"http://h/core-applicator.json#"})",
       1u << V::Core | 1u << V::Applicator},
      {Draft::Draft202012, R"({"$schema":"http://h/no-id.json"})", 0xff},
      {Draft::Draft202012, R"({"$schema":"http://h/custom.json"})", 0, "urn:v"},
      {Draft::Draft202012, R"({"$schema":"http://h/bad-name.json"})", 0xff},
      {Draft::Draft202012, R"({"$schema":"http://h/bad-name-off.json"})", 1u << V::Content},
      {Draft::Draft202012, R"({"$schema":"http://h/as-2019.json"})", k2019},
      {Draft::Draft202012, R"({"$schema":"http://h/not-registered.json"})", 0xff},
      {Draft::Draft202012, R"({"$schema":"http://h/a b"})", 0xff},
  };
  for (const Case& c : cases) {
    VocabularySet set = documents.registry().find_vocabularies(c.draft, parse(c.schema));
    EXPECT_EQ(set.known_bits(), c.bits) << c.schema;
    // At most one custom vocabulary is expected, and only custom.json declares one.
    EXPECT_EQ(set.custom().size(), c.custom.empty() ? 0u : 1u) << c.schema;
    if (!c.custom.empty()) {
      EXPECT_TRUE(set.contains(Vocabulary::custom(*parse_uri_against_default_base(c.custom))));
    }
  }

  // The resource stored under the base decides, with the draft given by the caller.
  const json::Value other = parse(R"({"$schema":"http://h/custom.json"})");
  // no-id.json is registered, so it decides even though other's $schema names custom.json, and
  // under Draft7 it yields no known bits.
  EXPECT_EQ(documents.registry()
                .find_vocabularies_for_base(*shared("http://h/no-id.json"), Draft::Draft7, other)
                .known_bits(),
            0);
  // elsewhere.json is not registered, so other's own $schema is used and custom.json contributes
  // its one custom vocabulary.
  EXPECT_EQ(
      documents.registry()
          .find_vocabularies_for_base(*shared("http://h/elsewhere.json"), Draft::Draft7, other)
          .custom()
          .size(),
      1u);
}

// Eight threads run the same mix of successes, failures and invalid references 200 times each
// through one const resolver. Each thread's first-round outcomes must equal thread 0's, so
// concurrent lookups cannot change any result.
TEST(ResolverLookup, ConcurrentLookupsShareOneCache) {
  Documents documents({{"http://h/root.json", kRoot}});
  const Resolver resolver = documents.resolver("http://h/root.json");
  const std::vector<std::string> references = {
      "sub.json", "items.json", "other.json", "#foo", "sub.json#/$defs/inner", "http://h/a b"};
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> seen(8);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value because the loop variable changes. Each thread writes only its own
    // seen[t], so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (const std::string& reference : references) {
          auto resolved = resolver.lookup(reference);
          if (round == 0) {
            seen[t].push_back(resolved ? describe(*resolved->contents)
                                       : resolved.error().message());
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& results : seen) EXPECT_EQ(results, seen[0]);
}

// Evolving alternately to b and a changes the base every time, so each of the 300000 evolves
// pushes one entry and the scope reaches 300000. The closing brace then releases the whole chain,
// which this test requires to happen without deep recursion.
TEST(DynamicScope, LongScopesAreReleasedWithoutDeepRecursion) {
  Documents documents({{"http://h/a.json", "{}"}, {"http://h/b.json", "{}"}});
  const SharedUri a = shared("http://h/a.json");
  const SharedUri b = shared("http://h/b.json");
  {
    Resolver resolver(documents.registry(), a);
    // Each assignment replaces the resolver with one whose scope extends the previous one.
    for (int i = 0; i < 300000; ++i) resolver = resolver.evolve(i % 2 == 0 ? b : a);
    std::size_t length = 0;
    for (auto it = resolver.dynamic_scope().begin(); it != resolver.dynamic_scope().end(); ++it) {
      ++length;
    }
    EXPECT_EQ(length, 300000u);
  }
  // A first evolve pushes the base even when the target is the base itself; later ones only
  // when the target differs.
  Resolver same(documents.registry(), a);
  // From base a, the first evolve(a) pushes a and the second adds nothing, leaving a scope of
  // length 1.
  same = same.evolve(a).evolve(a);
  std::size_t length = 0;
  for ([[maybe_unused]] const SharedUri& uri : same.dynamic_scope()) ++length;
  EXPECT_EQ(length, 1u);
}

}  // namespace
}  // namespace palomint::referencing
