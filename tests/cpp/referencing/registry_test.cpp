/*
 * Exercises schema registration and registry preparation: each test fills a RegistryBuilder with
 * pending resources, calls prepare, and inspects the stored URIs, drafts and contents or the exact
 * error message. MapRetriever serves documents from a map and logs every URI it is asked for, so
 * tests can assert precisely which retrievals a build performs, including before a failure. Build
 * keeps the parsed schema and the retriever next to the registry, because registration borrows the
 * schema and the registry keeps pointing at it. The last tests cover meta-schema loading, parent
 * registries, deep identifier indexing and JSON Pointer path parsing.
 */
#include "referencing/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/reader.h"
#include "referencing/build_steps.h"
#include "referencing/resolver.h"
#include "support/json_text.h"

namespace palomint::referencing {
namespace {

// Dereferences the parse result without checking, so callers must pass text that parses as a URI
// reference.
SharedUri shared(std::string_view text) {
  return SharedUri(*parse_uri_against_default_base(text));
}

using testing::parse;

// Serves documents by exact URI text and records every request.
class MapRetriever final : public Retrieve {
 public:
  explicit MapRetriever(std::map<std::string, std::string, std::less<>> documents)
      : documents_(std::move(documents)) {}

  // The request is logged before the lookup, so URIs that are not served are counted too. The lock
  // covers only the log, since documents_ is written only by the constructor. An unknown URI
  // yields an Io error whose text, "not served", is what the expected registry errors below end
  // with.
  std::expected<json::Value, RetrieveError> retrieve(const Uri& uri) const override {
    {
      std::lock_guard lock(mutex_);
      calls_.emplace_back(uri.text());
    }
    auto found = documents_.find(uri.text());
    if (found == documents_.end()) {
      return std::unexpected(RetrieveError(RetrieveErrorKind::Io, "not served"));
    }
    return parse(found->second);
  }

  // Returns a sorted copy, so tests compare against a fixed list whatever order prepare issues its
  // retrievals in.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = calls_;
    std::ranges::sort(sorted);
    return sorted;
  }

 private:
  std::map<std::string, std::string, std::less<>> documents_;
  mutable std::mutex mutex_;
  // Mutable because retrieve is const; only touched while mutex_ is held.
  mutable std::vector<std::string> calls_;
};

using Documents = std::map<std::string, std::string, std::less<>>;
using Calls = std::vector<std::string>;

// The builder draft, when given, is set on the builder and is also the fallback draft_for_value
// uses to choose the schema's own draft; without one the fallback is 2020-12. A registration
// error, such as an invalid URI, is returned without calling prepare.
std::expected<Registry, ReferencingError> prepare_one(std::string_view uri,
                                                      const json::Value& schema,
                                                      std::shared_ptr<const Retrieve> retriever,
                                                      std::optional<Draft> builder_draft) {
  RegistryBuilder builder;
  builder.set_retriever(std::move(retriever));
  builder.set_draft(builder_draft);
  const Draft draft = draft_for_value(builder_draft.value_or(Draft::Draft202012), schema);
  auto registered = register_schema_resource(std::move(builder), uri, schema, draft);
  if (!registered) return std::unexpected(std::move(registered.error()));
  return std::move(*registered).prepare();
}

// One schema registered and prepared; keeps the borrowed schema and the retriever alive as
// long as the registry.
struct Build {
  // Members are initialised in declaration order, so schema and retriever exist before prepare_one
  // borrows them. Reordering the fields would hand prepare_one members that are not yet
  // constructed.
  Build(std::string_view uri, std::string_view text, Documents served,
        std::optional<Draft> builder_draft)
      : schema(parse(text)),
        retriever(std::make_shared<MapRetriever>(std::move(served))),
        registry(prepare_one(uri, schema, retriever, builder_draft)) {}

  json::Value schema;
  std::shared_ptr<MapRetriever> retriever;
  std::expected<Registry, ReferencingError> registry;
};

// Heap allocation keeps the schema at one address for the registry's lifetime, since registered
// contents are held by pointer, as the address comparison in SecondDocumentUnderOneUriWins shows.
std::unique_ptr<Build> build(std::string_view uri, std::string_view schema, Documents served = {},
                             std::optional<Draft> builder_draft = std::nullopt) {
  return std::make_unique<Build>(uri, schema, std::move(served), builder_draft);
}

// Sorted, so results don't depend on the order in which resources() visits its entries.
std::vector<std::string> resource_uris(const Registry& registry) {
  std::vector<std::string> uris;
  registry.resources().for_each(
      [&](const SharedUri& uri, const ResourceEntry&) { uris.emplace_back(uri.text()); });
  std::ranges::sort(uris);
  return uris;
}

TEST(RegisterSchemaResource, KeysAndInvalidUris) {
  struct Case {
    std::string_view uri;
    std::string_view key_or_error;
    bool ok;
  };
  const Case cases[] = {
      {"schema.json##", "json-schema:///schema.json", true},
      {"", "json-schema:///", true},
      {"#", "json-schema:///", true},
      {"HTTP://Example.com/a.json#", "http://example.com/a.json", true},
      {"a b", "Invalid URI reference 'a b': unexpected character at index 1", false},
      {"http://[::1", "Invalid URI reference 'http://[::1': invalid IPv6 address at index 11",
       false},
      {"a%zz.json", "Invalid URI reference 'a%zz.json': invalid percent-encoded octet at index 1",
       false},
  };
  for (const Case& c : cases) {
    auto built = build(c.uri, "{}");
    if (c.ok) {
      // gtest only evaluates the streamed message when the assertion fails, so error() is read
      // only when the registry holds no value.
      ASSERT_TRUE(built->registry.has_value())
          << c.uri << ": " << built->registry.error().message();
      // Exactly one resource is expected, the registered root under its normalised key.
      EXPECT_EQ(resource_uris(*built->registry), Calls{std::string(c.key_or_error)}) << c.uri;
    } else {
      ASSERT_FALSE(built->registry.has_value()) << c.uri;
      EXPECT_EQ(built->registry.error().message(), c.key_or_error);
    }
  }
}

// 'a.json' and 'a.json#' normalise to the same key, so the second registration replaces the first
// pending entry instead of adding one, and its draft is the one kept.
TEST(RegistryBuilder, SecondDocumentUnderOneUriWins) {
  json::Value first = parse(R"({"title":"first"})");
  json::Value second = parse(R"({"title":"second"})");
  auto builder = register_schema_resource(RegistryBuilder(), "a.json", first, Draft::Draft7);
  builder = register_schema_resource(std::move(*builder), "a.json#", second, Draft::Draft4);
  ASSERT_EQ(builder->pending_size(), 1u);
  auto registry = std::move(*builder).prepare();
  ASSERT_TRUE(registry.has_value());
  auto resource = registry->resource_by_uri("json-schema:///a.json");
  ASSERT_TRUE(resource.has_value());
  // Compares addresses: registering a const reference borrows the value, so the stored contents
  // are the caller's object itself.
  EXPECT_EQ(resource->contents, &second);
  EXPECT_EQ(resource->draft, Draft::Draft4);
}

// with_resource takes the builder by rvalue. When the second registration fails on 'a b', the
// resource added first is gone with it: the moved-from builder reports no pending entries.
TEST(RegistryBuilder, FailedRegistrationSpendsTheBuilder) {
  RegistryBuilder builder =
      *std::move(RegistryBuilder()).with_resource("a.json", PendingResource::owned_value({}));
  auto failed = std::move(builder).with_resource("a b", PendingResource::owned_value({}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(builder.pending_size(), 0u);
}

// With nothing registered, prepare succeeds with an empty registry and the retriever is never
// called.
TEST(RegistryBuilder, EmptyBuilderFetchesNothing) {
  auto retriever = std::make_shared<MapRetriever>(Documents{});
  RegistryBuilder builder;
  builder.set_retriever(retriever);
  auto registry = std::move(builder).prepare();
  ASSERT_TRUE(registry.has_value());
  EXPECT_TRUE(registry->resources().empty());
  EXPECT_TRUE(retriever->calls().empty());
}

// Outcomes by form: the *_resource forms carry their own draft (Draft7 here), which wins over both
// $schema and the builder draft. For the *_value forms a set builder draft wins, even over a
// draft-06 $schema. Without one, $schema decides (Draft6), and with neither the draft is 2020-12.
TEST(RegistryBuilder, DraftOfEachPendingForm) {
  using Form = PendingResource::Form;
  struct Case {
    Form form;
    std::string_view schema;
    std::optional<Draft> builder_draft;
    Draft expected;
  };
  const Case cases[] = {
      {Form::OwnedResource, "{}", Draft::Draft4, Draft::Draft7},
      {Form::BorrowedResource, R"({"$schema":"http://json-schema.org/draft-06/schema#"})",
       Draft::Draft4, Draft::Draft7},
      {Form::OwnedValue, "{}", Draft::Draft4, Draft::Draft4},
      {Form::SharedValue, R"({"$schema":"http://json-schema.org/draft-06/schema#"})", std::nullopt,
       Draft::Draft6},
      {Form::BorrowedValue, R"({"$schema":"http://json-schema.org/draft-06/schema#"})",
       Draft::Draft4, Draft::Draft4},
      {Form::BorrowedValue, "{}", std::nullopt, Draft::Draft202012},
  };
  for (const Case& c : cases) {
    json::Value value = parse(c.schema);
    // BorrowedResource breaks out of the switch to the final return, so every enumerator yields a
    // pending resource and every path returns.
    auto pending = [&]() -> PendingResource {
      switch (c.form) {
        case Form::OwnedValue:
          return PendingResource::owned_value(value);
        case Form::BorrowedValue:
          return PendingResource::borrowed_value(value);
        case Form::SharedValue:
          return PendingResource::shared_value(value);
        case Form::OwnedResource:
          return PendingResource::owned_resource(value, Draft::Draft7);
        case Form::BorrowedResource:
          break;
      }
      return PendingResource::borrowed_resource(value, Draft::Draft7);
    }();
    RegistryBuilder builder;
    builder.set_draft(c.builder_draft);
    // "s.json" is a valid reference, so the registration result is dereferenced without a check.
    auto registry =
        std::move(*std::move(builder).with_resource("s.json", std::move(pending))).prepare();
    ASSERT_TRUE(registry.has_value()) << c.schema;
    auto resource = registry->resource_by_uri("json-schema:///s.json");
    ASSERT_TRUE(resource.has_value());
    EXPECT_EQ(resource->draft, c.expected) << static_cast<int>(c.form) << " " << c.schema;
    // Compared as serialised JSON, since the owned and shared forms need not point at value
    // itself.
    EXPECT_EQ(json::to_json(*resource->contents), json::to_json(value));
  }
}

// What one build retrieves, and how it ends.
TEST(RegistryBuild, Retrievals) {
  // calls lists every URI the retriever was asked for, sorted as MapRetriever::calls returns them;
  // error holds the full message of the failed build.
  struct Case {
    std::string_view name;
    std::string_view uri;
    std::string_view schema;
    Documents served;
    Calls calls;
    std::string_view error;  // empty for success
  };
  const Case cases[] = {
      {"no base URI",
       "",
       R"({"$ref":"other.json"})",
       {},
       {"json-schema:///other.json"},
       "Resource 'other.json' is not present in a registry and retrieving it failed: No base URI "
       "is available"},
      {"retriever's error",
       "file:///s/root.json",
       R"({"$ref":"a.json#/x"})",
       {},
       {"file:///s/a.json"},
       "Resource 'file:///s/a.json' is not present in a registry and retrieving it failed: not "
       "served"},
      {"one retrieval for two pointers",
       "file:///s/root.json",
       R"({"allOf":[{"$ref":"a.json#/x"},{"$ref":"a.json#/y"}]})",
       {{"file:///s/a.json", R"({"x":{},"y":{}})"}},
       {"file:///s/a.json"},
       ""},
      {"cycle",
       "http://h/a.json",
       R"({"$ref":"b.json"})",
       {{"http://h/b.json", R"({"$ref":"a.json","not":{"$ref":"b.json#/not"}})"}},
       {"http://h/b.json"},
       ""},
      {"chain",
       "http://h/a.json",
       R"({"$ref":"b.json"})",
       {{"http://h/b.json", R"({"$ref":"c.json"})"}, {"http://h/c.json", "{}"}},
       {"http://h/b.json", "http://h/c.json"},
       ""},
      {"unretrievable second step",
       "http://h/a.json",
       R"({"$ref":"b.json"})",
       {{"http://h/b.json", R"({"$ref":"c.json"})"}},
       {"http://h/b.json", "http://h/c.json"},
       "Resource 'http://h/c.json' is not present in a registry and retrieving it failed: not "
       "served"},
      {"id of a walked subschema",
       "http://h/a.json",
       R"({"$ref":"http://h/id.json","$defs":{"a":{"$id":"http://h/id.json"}}})",
       {},
       {},
       ""},
      {"local references",
       "http://h/a.json",
       R"({"$ref":"#/$defs/a","$defs":{"a":{"$ref":"#"}}})",
       {},
       {},
       ""},
      {"meta-schema references are never fetched",
       "http://h/a.json",
       R"({"$schema":"http://json-schema.org/draft-07/schema#",
           "$ref":"https://json-schema.org/draft/2020-12/schema"})",
       {},
       {},
       ""},
      {"https draft 7 URI is an ordinary reference",
       "http://h/a.json",
       R"({"$ref":"https://json-schema.org/draft-07/schema"})",
       {},
       {"https://json-schema.org/draft-07/schema"},
       "Resource 'https://json-schema.org/draft-07/schema' is not present in a registry and "
       "retrieving it failed: not served"},
      {"dynamic references are never fetched",
       "http://h/a.json",
       R"({"$dynamicRef":"x.json","$recursiveRef":"y.json"})",
       {},
       {},
       ""},
      {"failed $schema retrieval leaves an unknown meta-schema",
       "http://h/a.json",
       R"({"$schema":"http://h/meta.json"})",
       {},
       {"http://h/meta.json"},
       "Unknown meta-schema: 'http://h/meta.json'. Custom meta-schemas must be registered in the "
       "registry before use"},
      {"retrieved custom meta-schema",
       "http://h/a.json",
       R"({"$schema":"http://h/meta.json"})",
       {{"http://h/meta.json", "{}"}},
       {"http://h/meta.json"},
       ""},
      {"target outside subresource keywords",
       "http://h/a.json",
       R"({"$ref":"#/components/x","components":{"x":{"$ref":"b.json"}}})",
       {{"http://h/b.json", "{}"}},
       {"http://h/b.json"},
       ""},
      {"digit member names on the way to a target",
       "http://h/a.json",
       R"({"$ref":"#/responses/200/schema","responses":{"200":{"schema":{"$ref":"b.json"}}}})",
       {{"http://h/b.json", "{}"}},
       {"http://h/b.json"},
       ""},
      {"relative id with a directory in a target",
       "http://h/a.json",
       R"({"$ref":"#/components/x","components":{"x":{"$id":"sub/x.json","$ref":"y.json"}}})",
       {{"http://h/sub/y.json", "{}"}},
       {"http://h/sub/y.json"},
       ""},
      {"ids above a target",
       "http://h/a.json",
       R"({"$ref":"#/components/x/inner",
           "components":{"x":{"$id":"sub/","inner":{"$ref":"y.json"}}}})",
       {{"http://h/sub/y.json", "{}"}},
       {"http://h/sub/y.json"},
       ""},
      {"targets in a document stored earlier",
       "http://h/a.json",
       R"({"allOf":[{"$ref":"b.json#/components/x"},{"$ref":"b.json#/components/y"}]})",
       {{"http://h/b.json", R"({"components":{"x":{"$ref":"c.json"},"y":{"$ref":"d.json"}}})"},
        {"http://h/c.json", "{}"},
        {"http://h/d.json", "{}"}},
       {"http://h/b.json", "http://h/c.json", "http://h/d.json"},
       ""},
      {"targets pointing at each other across documents",
       "http://h/a.json",
       R"({"$ref":"b.json#/c/x","c":{"y":{"$ref":"b.json#/c/x"}}})",
       {{"http://h/b.json", R"({"c":{"x":{"$ref":"a.json#/c/y"}}})"}},
       {"http://h/b.json"},
       ""},
      {"2019-09 target does not collect under dependencies",
       "http://h/a.json",
       R"({"$schema":"https://json-schema.org/draft/2019-09/schema","$ref":"#/c",
           "c":{"dependencies":{"p":{"$ref":"b.json"}}}})",
       {},
       {},
       ""},
      {"urn base collects no references below a target",
       "urn:example:a",
       R"({"$ref":"#/c","c":{"$ref":"http://h/b.json"}})",
       {},
       {},
       ""},
      {"urn base: relative identifiers cannot resolve",
       "urn:example:a",
       R"({"properties":{"p":{"$id":"rel.json"}}})",
       {},
       {},
       "Failed to resolve 'rel.json' against 'urn:example:a': when base has a rootless path and "
       "no authority, reference should either have scheme, be empty or start with '#'"},
      {"malformed reference",
       "http://h/a.json",
       R"({"$ref":"http://h/a b.json"})",
       {},
       {},
       "Invalid URI reference 'http://h/a b.json': unexpected character at index 10"},
      {"bad percent escape in an identifier",
       "http://h/a.json",
       R"({"properties":{"p":{"$id":"x%G1.json"}}})",
       {},
       {},
       "Invalid URI reference 'x%G1.json': invalid percent-encoded octet at index 1"},
  };
  // Calls are checked even when prepare fails, so each failing case also pins down which
  // retrievals happened before the error.
  for (const Case& c : cases) {
    auto built = build(c.uri, c.schema, c.served);
    EXPECT_EQ(built->retriever->calls(), c.calls) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(built->registry.has_value())
          << c.name << ": " << built->registry.error().message();
    } else {
      ASSERT_FALSE(built->registry.has_value()) << c.name;
      EXPECT_EQ(built->registry.error().message(), c.error) << c.name;
    }
  }
}

// The target #/definitions/a carries both 'id' and '$id', so this one subschema becomes two
// resources, t4.json with Draft4 and t7.json with Draft7. The document itself keeps the Draft7
// that its $schema names, whatever the builder draft is.
TEST(RegistryBuild, RetrievedDocumentsAndTheirDrafts) {
  const Documents served = {
      {"file:///s/d7.json",
       R"({"$schema":"http://json-schema.org/draft-07/schema#",
           "definitions":{"a":{"id":"http://x/t4.json","$id":"http://x/t7.json"}}})"},
      {"file:///s/plain.json", "{}"},
  };
  struct Case {
    std::optional<Draft> builder_draft;
    std::string_view uri;
    Draft expected;
  };
  // plain.json has no $schema, so its draft is the builder draft, or 2020-12 when none is set.
  const Case cases[] = {
      {Draft::Draft4, "file:///s/d7.json", Draft::Draft7},
      // The pointer target is walked under the builder's draft, the document under its own.
      {Draft::Draft4, "http://x/t4.json", Draft::Draft4},
      {Draft::Draft4, "http://x/t7.json", Draft::Draft7},
      {Draft::Draft4, "file:///s/plain.json", Draft::Draft4},
      {std::nullopt, "file:///s/plain.json", Draft::Draft202012},
  };
  for (const Case& c : cases) {
    // Each case rebuilds the whole registry from the same served map, with only the builder draft
    // changing.
    auto built = build("file:///s/root.json",
                       R"({"allOf":[{"$ref":"d7.json#/definitions/a"},{"$ref":"plain.json"}]})",
                       served, c.builder_draft);
    ASSERT_TRUE(built->registry.has_value()) << built->registry.error().message();
    auto resource = built->registry->resource_by_uri(c.uri);
    ASSERT_TRUE(resource.has_value()) << c.uri;
    EXPECT_EQ(resource->draft, c.expected) << c.uri;
  }
}

// A $ref to a meta-schema URI makes prepare store meta-schemas without calling the retriever.
// Which ones follows the root's draft, not the referenced one: the draft-07 schema itself stays
// absent. The count is 1 for Draft4, 7 for 2019-09 and 8 for the 2020-12 default.
TEST(RegistryBuild, MetaSchemasOfTheDefaultDraft) {
  struct Case {
    std::optional<Draft> builder_draft;
    std::size_t stored;
    std::string_view present, absent;
  };
  const Case cases[] = {
      {Draft::Draft4, 1, "http://json-schema.org/draft-04/schema",
       "http://json-schema.org/draft-07/schema"},
      {Draft::Draft201909, 7, "https://json-schema.org/draft/2019-09/meta/core",
       "https://json-schema.org/draft/2020-12/schema"},
      {std::nullopt, 8, "https://json-schema.org/draft/2020-12/meta/unevaluated",
       "http://json-schema.org/draft-07/schema"},
  };
  for (const Case& c : cases) {
    auto built = build("http://h/a.json", R"({"$ref":"http://json-schema.org/draft-07/schema#"})",
                       {}, c.builder_draft);
    ASSERT_TRUE(built->registry.has_value()) << built->registry.error().message();
    EXPECT_EQ(resource_uris(*built->registry).size(), c.stored + 1);
    EXPECT_TRUE(built->registry->resource_by_uri(c.present).has_value()) << c.present;
    EXPECT_FALSE(built->registry->resource_by_uri(c.absent).has_value()) << c.absent;
    EXPECT_TRUE(built->retriever->calls().empty());
  }
}

// A $schema naming a known meta-schema is not a reference to it, so nothing beyond the root is
// stored.
TEST(RegistryBuild, NoMetaSchemasWithoutReferenceToOne) {
  auto built =
      build("http://h/a.json", R"({"$schema":"https://json-schema.org/draft/2020-12/schema"})");
  ASSERT_TRUE(built->registry.has_value());
  EXPECT_EQ(resource_uris(*built->registry), Calls{"http://h/a.json"});
}

// A document registered under a meta-schema URI keeps that key: its contents are the caller's
// object. The draft's other meta-schemas, such as meta/core, are still added around it.
TEST(RegistryBuild, RegisteredDocumentUnderMetaSchemaUriStays) {
  json::Value own = parse(R"({"title":"mine"})");
  json::Value schema = parse(R"({"$ref":"https://json-schema.org/draft/2020-12/schema"})");
  auto builder = register_schema_resource(
      RegistryBuilder(), "https://json-schema.org/draft/2020-12/schema", own, Draft::Draft202012);
  builder =
      register_schema_resource(std::move(*builder), "http://h/a.json", schema, Draft::Draft202012);
  auto registry = std::move(*builder).prepare();
  ASSERT_TRUE(registry.has_value());
  EXPECT_EQ(registry->resource_by_uri("https://json-schema.org/draft/2020-12/schema")->contents,
            &own);
  EXPECT_TRUE(registry->resource_by_uri("https://json-schema.org/draft/2020-12/meta/core"));
}

// An unregistered $schema URI fails prepare, and the message quotes it as written, '#' included.
// Registering a document at that URI without the fragment satisfies it. Giving the schema an
// explicit draft through borrowed_resource avoids the lookup entirely.
TEST(RegistryBuild, CustomMetaSchemas) {
  struct Case {
    std::string_view name;
    std::string_view meta_uri;  // registered beside the schema when not empty
    std::optional<Draft> schema_draft;
    std::string_view error;
  };
  const Case cases[] = {
      {"unknown", "", std::nullopt,
       "Unknown meta-schema: 'http://h/meta.json#'. Custom meta-schemas must be registered in the "
       "registry before use"},
      {"registered", "http://h/meta.json", std::nullopt, ""},
      {"explicit draft", "", Draft::Draft7, ""},
  };
  for (const Case& c : cases) {
    json::Value schema = parse(R"({"$schema":"http://h/meta.json#"})");
    json::Value meta = parse("{}");
    auto retriever = std::make_shared<MapRetriever>(Documents{});
    RegistryBuilder builder;
    builder.set_retriever(retriever);
    // The two forms differ only in whether the draft is fixed by the caller or found from $schema.
    auto pending = c.schema_draft ? PendingResource::borrowed_resource(schema, *c.schema_draft)
                                  : PendingResource::owned_value(schema);
    auto ready = std::move(builder).with_resource("http://h/a.json", std::move(pending));
    if (!c.meta_uri.empty()) {
      // Added after the schema, whose registration has already succeeded, so the meta-schema check
      // happens in prepare and the order of with_resource calls doesn't matter here.
      ready = std::move(*ready).with_resource(c.meta_uri, PendingResource::borrowed_value(meta));
    }
    auto registry = std::move(*ready).prepare();
    if (c.error.empty()) {
      EXPECT_TRUE(registry.has_value()) << c.name << ": " << registry.error().message();
    } else {
      ASSERT_FALSE(registry.has_value()) << c.name;
      EXPECT_EQ(registry.error().message(), c.error) << c.name;
    }
  }
}

// A child builder given a parent registry resolves references into the parent's documents without
// retrieving anything, and lists the parent's URIs among its known_uris. The parent Build stays
// alive for the whole test.
TEST(RegistryBuild, ParentKnowsTheDocument) {
  auto parent = build("file:///s/a.json", R"({"$defs":{"x":{"type":"string"}}})");
  ASSERT_TRUE(parent->registry.has_value());

  json::Value schema = parse(R"({"$ref":"file:///s/a.json#/$defs/x"})");
  auto retriever = std::make_shared<MapRetriever>(Documents{});
  RegistryBuilder builder;
  builder.set_retriever(retriever);
  // Passes the address of the Registry held inside the parent's expected.
  builder.set_parent(&*parent->registry);
  auto child = std::move(*register_schema_resource(std::move(builder), "file:///s/b.json", schema,
                                                   Draft::Draft202012))
                   .prepare();
  ASSERT_TRUE(child.has_value()) << child.error().message();
  EXPECT_TRUE(retriever->calls().empty());
  EXPECT_TRUE(child->known_uris().contains(std::string_view("file:///s/a.json")));

  // The lookup goes through the child registry, yet the target is the parent's document.
  Resolver resolver(*child, shared("file:///s/b.json"));
  auto target = resolver.lookup("file:///s/a.json#/$defs/x");
  ASSERT_TRUE(target.has_value()) << target.error().message();
  EXPECT_EQ(json::to_json(*target->contents), R"({"type":"string"})");
}

// Builds a 200-level chain where each object has its own $id and its child under 'not', then
// checks that sampled levels are indexed at the right node. Owned resources record each location
// as a path from the root. A borrowed resource may record it another way, which is accepted only
// in the borrowed run.
TEST(RegistryBuild, DeepIdentifiersAreIndexedWithTheirPaths) {
  constexpr int kLevels = 200;
  // The reader caps nesting, so the document is assembled value by value.
  json::Value value = json::Value::boolean(true);
  // Built innermost first: the i = 200 object wraps `true`, and the i = 1 object ends up
  // outermost, which is the document registered as root.json.
  for (int i = kLevels; i >= 1; --i) {
    std::vector<json::Member> members;
    members.push_back({json::Value::string("$id"),
                       json::Value::string("http://h/n" + std::to_string(i) + ".json")});
    members.push_back({json::Value::string("not"), std::move(value)});
    value = json::Value::object(std::move(members));
  }
  for (bool borrowed : {false, true}) {
    RegistryBuilder builder;
    auto pending = borrowed ? PendingResource::borrowed_resource(value, Draft::Draft7)
                            : PendingResource::owned_resource(value, Draft::Draft7);
    auto registry =
        std::move(*std::move(builder).with_resource("http://h/root.json", std::move(pending)))
            .prepare();
    ASSERT_TRUE(registry.has_value());
    // 200 identifiers plus the root.json key gives 201 entries.
    EXPECT_EQ(registry->resources().size(), static_cast<std::size_t>(kLevels) + 1);
    for (int level : {1, 2, 127, 128, 129, 200}) {
      const std::string uri = "http://h/n" + std::to_string(level) + ".json";
      auto resource = registry->resource_by_uri(uri);
      ASSERT_TRUE(resource.has_value()) << uri;
      const json::Value* expected = &value;
      // Level 1 is the root itself; each further level is one more step down 'not'.
      for (int i = 1; i < level; ++i) expected = expected->find("not");
      // Checks node identity, not equal content, since every level's text differs anyway.
      EXPECT_TRUE(resource->contents->same_node(*expected)) << uri;
      const ResourceEntry* entry = registry->resources().find(uri);
      // Level n lies n - 1 'not' segments below the root, for example an empty path for n1 and 199
      // segments for n200.
      if (const auto* by_path = std::get_if<ResourceEntry::ByPath>(&entry->location)) {
        EXPECT_EQ(by_path->path.size(), static_cast<std::size_t>(level - 1)) << uri;
      } else {
        EXPECT_TRUE(borrowed) << uri;
      }
    }
  }
}

// The text nests kMaxDepth objects: kMaxDepth - 1 'items' wrappers around an innermost object that
// holds the $ref, then kMaxDepth - 1 closing braces for the wrappers. Registration and a pointer
// lookup three levels down must both succeed at that depth.
TEST(RegistryBuild, DocumentAtTheNestingLimit) {
  std::string text;
  for (int i = 0; i < json::kMaxDepth - 1; ++i) text += R"({"items":)";
  text += R"({"$ref":"#/items"})";
  text.append(static_cast<std::size_t>(json::kMaxDepth - 1), '}');
  auto built = build("http://h/deep.json", text);
  ASSERT_TRUE(built->registry.has_value()) << built->registry.error().message();
  Resolver resolver(*built->registry, shared("http://h/deep.json"));
  EXPECT_TRUE(resolver.lookup("#/items/items/items").has_value());
}

// A pointer must be empty or start with '/'. Each segment is unescaped ('~1' to '/', '~0' to '~',
// so '~0~01' becomes '~~1'). A segment becomes an index only when it is canonical decimal digits
// that fit in 64 bits. So '0' and '10' are indices, while '01', '-1', '+1' and
// 18446744073709551616, one past the 64-bit maximum, stay keys.
TEST(ParsePointerPath, Segments) {
  using S = PathSegment;
  struct Case {
    std::string_view pointer;
    std::optional<ResourcePath> expected;
  };
  const Case cases[] = {
      {"", ResourcePath{}},
      {"a", std::nullopt},
      {"/", ResourcePath{S::key("")}},
      {"/a//b/", ResourcePath{S::key("a"), S::key(""), S::key("b"), S::key("")}},
      {"/0/10/01/-1/+1",
       ResourcePath{S::index(0), S::index(10), S::key("01"), S::key("-1"), S::key("+1")}},
      {"/18446744073709551615", ResourcePath{S::index(18446744073709551615ull)}},
      {"/18446744073709551616", ResourcePath{S::key("18446744073709551616")}},
      {"/a~1b/~0~01", ResourcePath{S::key("a/b"), S::key("~~1")}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_pointer_path(c.pointer), c.expected) << c.pointer;
}

// Settling checks each segment against the document. '200' names a member of an object, so it
// stays a key, while '0' under the array becomes an index. A missing member, an index past the
// array's end, or a step into a number gives nullopt.
TEST(SettlePointerPath, DigitsNameMembersOfObjects) {
  json::Value root = parse(R"({"r":{"200":[{"s":1}]}})");
  using S = PathSegment;
  EXPECT_EQ(settle_pointer_path(root, "/r/200/0/s"),
            (ResourcePath{S::key("r"), S::key("200"), S::index(0), S::key("s")}));
  EXPECT_EQ(settle_pointer_path(root, "/r/200/x"), std::nullopt);
  EXPECT_EQ(settle_pointer_path(root, "/r/200/1"), std::nullopt);
  EXPECT_EQ(settle_pointer_path(root, "/r/200/0/s/t"), std::nullopt);
}

}  // namespace
}  // namespace palomint::referencing
