// Registry builds over the JSON Schema Test Suite's remote documents, served from memory
// under http://localhost:1234/ as the suite's own harnesses serve them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "referencing/registry.h"
#include "referencing/resolver.h"

namespace palomint::referencing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "http://localhost:1234/";

// PALOMINT_SHARED_DIR, else the "shared" folder beside the repository (CI puts it at
// ../shared from the repository root), found from the test binary upwards.
std::optional<fs::path> remotes_dir() {
  const fs::path suffix = fs::path("json-schema-test-suite") / "remotes";
  std::error_code error;
  // The variable is used only when the suite folder really exists under it, and the error-code
  // overload of is_directory keeps a missing folder from throwing, so the search falls through to
  // the binary's location.
  if (const char* shared = std::getenv("PALOMINT_SHARED_DIR")) {
    if (fs::is_directory(fs::path(shared) / suffix, error)) return fs::path(shared) / suffix;
  }
  // The running binary's own path is read from /proc/self/exe; where that link cannot be read, the
  // search ends with nullopt and SetUp skips every test.
  const fs::path binary = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  // The walk climbs one parent at a time and stops once dir is a root such as "/", which has no
  // relative path, so "/shared" itself is never tried: /a/b/bin checks /a/b/bin/shared,
  // /a/b/shared, /a/shared.
  for (fs::path dir = binary.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
    const fs::path candidate = dir / "shared" / suffix;
    if (fs::is_directory(candidate, error)) return candidate;
  }
  return std::nullopt;
}

using Served = std::map<std::string, std::string, std::less<>>;

// Looks up the exact URI text in the map and parses the stored text on every retrieval. A miss
// becomes an Http error reading "404 Not Found", which the unretrievable-document case expects
// word for word in the build error. A parse failure becomes a Json error.
class MapRetriever final : public Retrieve {
 public:
  explicit MapRetriever(const Served& documents) : documents_(documents) {}
  std::expected<json::Value, RetrieveError> retrieve(const Uri& uri) const override {
    auto found = documents_.find(uri.text());
    if (found == documents_.end()) {
      return std::unexpected(RetrieveError(RetrieveErrorKind::Http, "404 Not Found"));
    }
    auto value = json::read_json(found->second);
    if (!value) return std::unexpected(RetrieveError(RetrieveErrorKind::Json, value.error()));
    return std::move(*value);
  }

 private:
  // This is a reference, so the map must outlive the retriever. Because of it, documents added to
  // served_ after SetUp are still visible to every later prepare call.
  const Served& documents_;
};

// Only the first folder of the relative path matters. Draft 3 documents are treated as draft 4,
// and every other path, including top-level files with no folder, falls to 2020-12. For example,
// "draft2019-09/a.json" gives Draft201909 and "integer.json" gives Draft202012.
Draft draft_of_folder(std::string_view relative) {
  if (relative.starts_with("draft4/") || relative.starts_with("draft3/")) return Draft::Draft4;
  if (relative.starts_with("draft6/")) return Draft::Draft6;
  if (relative.starts_with("draft7/")) return Draft::Draft7;
  if (relative.starts_with("draft2019-09/")) return Draft::Draft201909;
  return Draft::Draft202012;
}

class SuiteRemotes : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<fs::path> dir = remotes_dir();
    if (!dir) {
      // GTEST_SKIP inside SetUp ends SetUp and skips the test body, so no test runs against an
      // empty map.
      GTEST_SKIP() << "json-schema-test-suite/remotes not found: set PALOMINT_SHARED_DIR";
    }
    for (const auto& entry : fs::recursive_directory_iterator(*dir)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
      // Each file is read in binary mode and kept as unparsed text. Parsing happens later, in
      // MapRetriever or in the test.
      std::ifstream file(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << file.rdbuf();
      // generic_string uses '/' separators, so the keys have the same shape as the URIs that
      // references resolve to.
      const std::string relative = fs::relative(entry.path(), *dir).generic_string();
      served_.emplace(std::string(kPrefix) + relative, text.str());
    }
    // If the folder was found but holds no .json files, this fails the test instead of letting it
    // pass over nothing.
    ASSERT_FALSE(served_.empty());
  }

  // The schema registered under `uri` with `draft`, with the remotes behind the builder.
  std::expected<Registry, ReferencingError> prepare(std::string_view uri, const json::Value& schema,
                                                    Draft draft) {
    // Each call starts a fresh builder. Registration and prepare run in that order, and the first
    // error from either is returned unchanged.
    RegistryBuilder builder;
    builder.set_retriever(std::make_shared<MapRetriever>(served_));
    builder.set_draft(draft);
    auto registered = register_schema_resource(std::move(builder), uri, schema, draft);
    if (!registered) return std::unexpected(std::move(registered.error()));
    return std::move(*registered).prepare();
  }

  Served served_;
};

// Each document is registered under its own served URI and draft. Looking up "#" from that URI
// must yield the very object passed in: EXPECT_EQ compares addresses, not contents.
TEST_F(SuiteRemotes, EveryDocumentBuildsAndResolvesItself) {
  for (const auto& [uri, text] : served_) {
    const std::string_view relative = std::string_view(uri).substr(kPrefix.size());
    // Drafts newer than 2020-12 name a meta-schema this registry does not embed.
    if (relative.starts_with("v1/")) continue;
    json::Value schema = *json::read_json(text);
    auto registry = prepare(uri, schema, draft_of_folder(relative));
    ASSERT_TRUE(registry.has_value()) << uri << ": " << registry.error().message();
    // The resolver's base is the served URI, and the empty fragment "#" names the document's root.
    auto itself = Resolver(*registry, SharedUri(*parse_uri_against_default_base(uri))).lookup("#");
    ASSERT_TRUE(itself.has_value()) << uri << ": " << itself.error().message();
    EXPECT_EQ(itself->contents, &schema) << uri;
  }
}

// Each case builds a registry for an inline schema, then follows its lookups in order. Every
// lookup starts from the resolver the previous one returned. The last target is serialized and
// compared with found.
TEST_F(SuiteRemotes, ReferencesIntoRemoteDocuments) {
  struct Case {
    std::string_view name;
    std::string_view schema;
    std::vector<std::string_view> lookups;  // each from the resolver the previous one gave
    std::string_view found;                 // JSON of the last target, or the build error
  };
  // In "base URI change through nested identifiers", "#/items/items" reaches the inner schema. Its
  // base has moved through "baseUriChange/" to ".../draft2020-12/baseUriChange/", so
  // "folderInteger.json" resolves to a served remote. In the cycle case, a.json and b.json refer
  // to each other; the build must still finish, and "a.json#/$defs/leaf" is looked up from b's
  // resolver.
  const Case cases[] = {
      {"remote document",
       R"({"$ref":"http://localhost:1234/draft2020-12/integer.json"})",
       {"http://localhost:1234/draft2020-12/integer.json"},
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"integer"})"},
      {"pointer into a remote document, then a local reference there",
       R"({"$ref":"http://localhost:1234/draft2020-12/subSchemas.json#/$defs/refToInteger"})",
       {"http://localhost:1234/draft2020-12/subSchemas.json#/$defs/refToInteger",
        "#/$defs/integer"},
       R"({"type":"integer"})"},
      {"base URI change through nested identifiers",
       R"({"$id":"http://localhost:1234/draft2020-12/",
           "items":{"$id":"baseUriChange/","items":{"$ref":"folderInteger.json"}}})",
       {"#/items/items", "folderInteger.json"},
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"integer"})"},
      {"anchor in a remote document",
       R"({"$ref":"http://localhost:1234/draft2019-09/locationIndependentIdentifier.json#/$defs/refToInteger"})",
       {"http://localhost:1234/draft2019-09/locationIndependentIdentifier.json#/$defs/refToInteger",
        "#foo"},
       R"({"$anchor":"foo","type":"integer"})"},
      {"URN base of a remote document",
       R"({"$ref":"http://localhost:1234/draft2020-12/urn-ref-string.json"})",
       {"http://localhost:1234/draft2020-12/urn-ref-string.json", "#/$defs/bar"},
       R"({"type":"string"})"},
      {"relative reference inside a retrieved document",
       R"({"$ref":"http://localhost:1234/draft2020-12/nested/foo-ref-string.json"})",
       {"http://localhost:1234/draft2020-12/nested/foo-ref-string.json", "string.json"},
       R"({"$schema":"https://json-schema.org/draft/2020-12/schema","type":"string"})"},
      {"dynamic anchor of the outermost scope",
       R"({"$id":"http://localhost:1234/draft2020-12/strict-tree.json","$dynamicAnchor":"node",
           "$ref":"tree.json","unevaluatedProperties":false})",
       {"tree.json", "#node"},
       R"({"$dynamicAnchor":"node","$id":"http://localhost:1234/draft2020-12/strict-tree.json",)"
       R"("$ref":"tree.json","unevaluatedProperties":false})"},
      {"unretrievable document",
       R"({"$ref":"http://localhost:1234/draft2020-12/missing.json"})",
       {},
       "Resource 'http://localhost:1234/draft2020-12/missing.json' is not present in a registry "
       "and retrieving it failed: 404 Not Found"},
      {"reference cycle between served documents",
       R"({"$ref":"http://localhost:1234/cycle/a.json"})",
       {"http://localhost:1234/cycle/a.json", "b.json", "a.json#/$defs/leaf"},
       R"({"type":"null"})"},
  };
  // These two documents are added before the first prepare call, so the by-reference retriever
  // serves them alongside the suite's own remotes.
  served_.emplace("http://localhost:1234/cycle/a.json",
                  R"({"$ref":"b.json","$defs":{"leaf":{"type":"null"}}})");
  served_.emplace("http://localhost:1234/cycle/b.json", R"({"$ref":"a.json"})");
  for (const Case& c : cases) {
    json::Value schema = *json::read_json(c.schema);
    // Registered under its identifier, as validator builds do.
    const json::Value* id = schema.find("$id");
    // Without an "$id", the schema is registered under root.json in the served prefix.
    const std::string_view base =
        id != nullptr ? id->as_string() : "http://localhost:1234/root.json";
    auto registry = prepare(base, schema, Draft::Draft202012);
    // An empty lookup list marks a case whose build must fail; found then holds the exact error
    // message.
    if (c.lookups.empty()) {
      ASSERT_FALSE(registry.has_value()) << c.name;
      EXPECT_EQ(registry.error().message(), c.found) << c.name;
      continue;
    }
    ASSERT_TRUE(registry.has_value()) << c.name << ": " << registry.error().message();
    // The resolver is reassigned after each step, so relative references such as "b.json" resolve
    // against the document the previous step reached.
    Resolver resolver(*registry, SharedUri(*parse_uri_against_default_base(base)));
    const json::Value* found = nullptr;
    for (std::string_view reference : c.lookups) {
      auto resolved = resolver.lookup(reference);
      ASSERT_TRUE(resolved.has_value())
          << c.name << ", " << reference << ": " << resolved.error().message();
      found = resolved->contents;
      resolver = resolved->resolver;
    }
    // The comparison is on text, so member order matters. In the dynamic anchor case, the expected
    // order differs from the order written in the schema.
    EXPECT_EQ(json::to_json(*found), c.found) << c.name;
  }
}

// The served meta-schema is fetched while the registry builds. Its references to the published
// vocabulary meta-schemas must then be present in the registry.
TEST_F(SuiteRemotes, VocabulariesOfARemoteMetaSchema) {
  json::Value schema = *json::read_json(
      R"({"$schema":"http://localhost:1234/draft2020-12/metaschema-no-validation.json"})");
  auto registry = prepare("http://localhost:1234/root.json", schema, Draft::Draft202012);
  ASSERT_TRUE(registry.has_value()) << registry.error().message();
  // Its "$ref"s to the published vocabulary meta-schemas bring in the embedded ones.
  EXPECT_TRUE(registry->resource_by_uri("https://json-schema.org/draft/2020-12/meta/core"));
  json::Value custom = *json::read_json(
      R"({"$schema":"http://localhost:1234/draft2020-12/metaschema-no-validation.json#"})");
  VocabularySet set = registry->find_vocabularies(Draft::Draft202012, custom);
  // Because << binds tighter than |, this is exactly the Core and Applicator bits. A meta-schema
  // URI ending in an empty fragment "#" is accepted as well.
  EXPECT_EQ(set.known_bits(), 1u << Vocabulary::Core | 1u << Vocabulary::Applicator);
}

}  // namespace
}  // namespace palomint::referencing
