/*
 * Drives build_coverage_model from spec text through each stage it covers: version detection,
 * choosing the base path from the caller, "basePath" or "servers", walking "paths" and their
 * method keys, routing each key, marking operations hidden by same-shaped templates, and following
 * path items in other files. Each test parses a document with testing::parse, builds a model, and
 * compares the registry order, base path, build problems, routing tables or per-operation
 * shadowed_by marks. The ReferencedPathItems fixture writes small JSON files into a fresh
 * temporary directory, so relative references resolve from a spec location inside it.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "openapi/build/model_build.h"
#include "openapi/build/operation_builders.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

namespace fs = std::filesystem;
using http::HttpMethod;

using testing::parse;

TEST(DetectSpecVersion, Versions) {
  struct Case {
    std::string_view document;
    SpecVersion version;
  };
  // Any "swagger" member means Swagger2, even a number or one beside "openapi". Otherwise a string
  // "openapi" beginning "3.1" (including "3.10") means OpenApi31. Everything else, including the
  // number 3.1, "3.", an empty object and an array, falls back to OpenApi30.
  const Case cases[] = {
      {R"({"swagger":"2.0"})", SpecVersion::Swagger2},
      {R"({"swagger":3})", SpecVersion::Swagger2},
      {R"({"swagger":"2.0","openapi":"3.1.0"})", SpecVersion::Swagger2},
      {R"({"openapi":"3.1.0"})", SpecVersion::OpenApi31},
      {R"({"openapi":"3.10"})", SpecVersion::OpenApi31},
      {R"({"openapi":"3.1"})", SpecVersion::OpenApi31},
      {R"({"openapi":"3.0.3"})", SpecVersion::OpenApi30},
      {R"({"openapi":3.1})", SpecVersion::OpenApi30},
      {R"({"openapi":"3."})", SpecVersion::OpenApi30},
      {R"({})", SpecVersion::OpenApi30},
      {R"([])", SpecVersion::OpenApi30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_spec_version(parse(c.document)), c.version) << c.document;
  }
}

TEST(BuildCoverageModel, BasePath) {
  struct Case {
    std::string_view document;
    std::optional<std::string_view> caller;
    std::optional<std::string_view> base_path;
  };
  // A caller base path beats the document ("/mine" over a server url) and loses its trailing
  // slash, while an empty caller value stays empty. A string "basePath" is stripped the same way,
  // and a non-string gives none. Among servers only the first string url counts. A servers member
  // that is not an array, is empty, or has a server without a string url gives none.
  const Case cases[] = {
      // Without usable "paths" the document is not read at all.
      {"[]", "/api/", "/api"},
      {R"({"swagger":"2.0","basePath":"/v2"})", std::nullopt, std::nullopt},
      {R"({"swagger":"2.0","basePath":"/v2","paths":"x"})", "/api/", "/api"},
      {R"({"swagger":"2.0","basePath":"/store/","paths":{}})", std::nullopt, "/store"},
      {R"({"swagger":"2.0","basePath":"","paths":{}})", std::nullopt, ""},
      {R"({"swagger":"2.0","basePath":7,"paths":{}})", std::nullopt, std::nullopt},
      {R"({"swagger":"2.0","basePath":"/api","paths":{}})", "", ""},
      {R"({"swagger":"2.0","servers":[{"url":"/srv"}],"paths":{}})", std::nullopt, std::nullopt},
      {R"({"swagger":"2","basePath":"/x","servers":[{"url":"/srv"}],"paths":{}})", std::nullopt,
       "/srv"},
      {R"({"paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":[],"paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":"/api","paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":[{}],"paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":[{"description":"x"}],"paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":[{"url":5}],"paths":{}})", std::nullopt, std::nullopt},
      {R"({"servers":[{"url":"/one"},{"url":"/two"}],"paths":{}})", std::nullopt, "/one"},
      {R"({"servers":[{"url":"/api"}],"paths":{}})", "/mine", "/mine"},
  };
  for (const Case& c : cases) {
    CoverageModel model = build_coverage_model(parse(c.document), c.caller, std::nullopt);
    EXPECT_EQ(model.base_path, c.base_path) << c.document;
    // No case declares a path, so the registry stays empty whichever source chose the base path.
    EXPECT_TRUE(model.paths.empty());
  }
}

TEST(BuildCoverageModel, BasePathFromServerUrl) {
  struct Case {
    std::string_view url;
    std::optional<std::string_view> base_path;
    std::string_view variables = "{}";
  };
  const Case cases[] = {
      {"https://api.example.com/store/", "/store"},
      {"http://localhost:8080", ""},
      {"//api.example.com/store", "/store"},
      {"//api.example.com", std::nullopt},
      {"ftp://files.example.com/files", "//files.example.com/files"},
      {"api.example.com/api", "/api"},
      {"api.example.com", std::nullopt},
      {"", std::nullopt},
      {"/api?debug=1", "/api?debug=1"},
      {"https://api.example.com/api?debug=1#top", "/api"},
      {"{scheme}://api.example.com/api", "/api", R"({"scheme":{"default":"https"}})"},
      {"{scheme}://api.example.com/api", std::nullopt},
      {"{scheme}://api.example.com/api", std::nullopt, R"({"scheme":{"default":1}})"},
      {"{scheme}://api.example.com/api", std::nullopt, R"({"scheme":"https"})"},
      {"{scheme}://api.example.com/api", std::nullopt, R"([{"default":"https"}])"},
      {"/store/{{item}}", "/store/{item}"},
      {"/{}", std::nullopt},
      {"/a}", std::nullopt},
      {"https://h/{v:>6}/", "/%20%20%20%20ab", R"({"v":{"default":"ab"}})"},
      {"/{v:>6}", "/    ab", R"({"v":{"default":"ab"}})"},
      {"/{v:>999999999}", std::nullopt, R"({"v":{"default":"ab"}})"},
  };
  for (const Case& c : cases) {
    // The url is serialised through to_json, so quotes or backslashes in a case still form valid
    // JSON.
    std::string document = R"({"openapi":"3.0.0","paths":{},"servers":[{"url":)" +
                           json::to_json(json::Value::string(c.url)) + R"(,"variables":)" +
                           std::string(c.variables) + "}]}";
    CoverageModel model = build_coverage_model(parse(document), std::nullopt, std::nullopt);
    EXPECT_EQ(model.base_path, c.base_path) << c.url << " " << c.variables;
  }
}

// "key: METHOD METHOD" per registered path, in registry order.
std::vector<std::string> registry_of(const CoverageModel& model) {
  std::vector<std::string> out;
  for (const RegisteredPath& path : model.paths) {
    std::string line = path.key + ":";
    // operations() yields methods in declaration order, repeats included, so one line can name a
    // method twice.
    for (auto [method, operation] : path.entry.operations()) {
      line += " " + std::string(http::method_name(method));
    }
    out.push_back(line);
  }
  return out;
}

TEST(BuildCoverageModel, PathWalk) {
  struct Case {
    std::string_view paths;
    std::vector<std::string> registry;
  };
  // Any key whose value is an object is registered, even without methods ("/s:") or without a
  // leading slash. Non-object values are skipped. Method members that are not objects are passed
  // over without a build problem, as are other members such as "summary".
  const Case cases[] = {
      {"{}", {}},
      {R"({"/b":{"get":{},"post":{}},"/a":[],"/c":"text","/s":{"summary":"only"},
           "x-internal":{"put":{}}})",
       {"/b: GET POST", "/s:", "x-internal: PUT"}},
      // Declaration order is the byte order of the method keys.
      {R"({"/p":{"put":{},"delete":{},"GET":{},"get":{}}})", {"/p: GET DELETE GET PUT"}},
      {R"({"/p":{"get":"text","post":{},"summary":{}}})", {"/p: POST"}},
      // Methods of the referenced item come first ("$" sorts before letters); members of the
      // target need not be objects. A method written beside the "$ref" wins over the one it
      // reaches.
      {R"({"/r":{"$ref":"#/x-items/one","get":{}}})", {"/r: POST GET"}},
      {R"({"/r":{"$ref":"#/x-items/missing","put":{}}})", {"/r: PUT"}},
      {R"({"/r":{"$ref":"#/x-items/text","put":{}}})", {"/r: PUT"}},
      {R"({"/r":{"$ref":7}})", {"/r:"}},
  };
  for (const Case& c : cases) {
    // The shared "x-items" gives the "$ref" cases their targets. "one" has a get and a non-object
    // post, and "text" is a bare string, so a reference to it adds no methods.
    std::string document = R"({"openapi":"3.0.0","x-items":{"text":"x",
      "one":{"get":{"operationId":"referenced"},"post":"not an object","summary":"s"}},"paths":)" +
                           std::string(c.paths) + "}";
    // A caller base path of "/" is stripped to "", which leaves each key exactly as written in
    // "paths".
    CoverageModel model = build_coverage_model(parse(document), "/", std::nullopt);
    EXPECT_EQ(registry_of(model), c.registry) << c.paths;
    EXPECT_TRUE(model.build_problems.empty()) << c.paths;
  }
}

TEST(BuildCoverageModel, EveryPathKeyIsRouted) {
  // basePath "/v1/" is joined as "/v1", and the location argument is kept unchanged as
  // model.location.
  CoverageModel model = build_coverage_model(
      parse(R"({"swagger":"2.0","basePath":"/v1/","paths":{"/users/{id}":{"get":{}},
              "/files/{name}.{ext}":{"get":{}}}})"),
      std::nullopt, "spec.json");
  EXPECT_EQ(model.location, "spec.json");
  // The registry lists "/v1/files/..." before "/v1/users/...": the byte order of the keys, not
  // their order in the text.
  EXPECT_EQ(registry_of(model),
            (std::vector<std::string>{"/v1/files/{name}.{ext}: GET", "/v1/users/{id}: GET"}));
  // A concrete request path is matched against the templates. "{name}.{ext}" puts two parameters
  // in one segment, so that key is registered but recorded as unroutable with its reason instead
  // of being routed.
  auto routed = resolve_route(model.routing, "/v1/users/7");
  ASSERT_TRUE(routed.has_value());
  EXPECT_EQ(routed->key, "/v1/users/{id}");
  EXPECT_EQ(model.routing.unroutable_reasons.at("/v1/files/{name}.{ext}"),
            UnroutableReason::multiple_params_in_segment);
}

TEST(BuildCoverageModel, BuildProblemsKeepTheirOrder) {
  CoverageModel model = build_coverage_model(parse(R"({"openapi":"3.0.0","paths":{
      "/a":{"get":{"parameters":[{"$ref":"#/one"}]},"put":{"parameters":[{"$ref":"#/two"}]}},
      "/b":{"post":{"responses":{"2xx":{}}}}}})"),
                                             "/api", std::nullopt);
  // Problems come in build order: the failed parameter reference of GET /a, then that of PUT /a,
  // then the "2xx" status key under /b. A failed reference does not stop the other operations of
  // the same path from being built.
  ASSERT_EQ(model.build_problems.size(), 3u);
  EXPECT_EQ(model.build_problems[0].path_template, "/a");
  EXPECT_EQ(model.build_problems[0].method, HttpMethod::GET);
  EXPECT_EQ(model.build_problems[0].error.data,
            SpecError::Data{SpecError::PointerNotFound{"/one"}});
  EXPECT_EQ(model.build_problems[1].method, HttpMethod::PUT);
  EXPECT_EQ(model.build_problems[2].path_template, "/b");
  EXPECT_EQ(model.build_problems[2].error.kind(), SpecError::Kind::StatusKeyChar);
}

// Ten spellings of a method in one path item: nine slots are kept and the rest is a build
// problem, whatever the order of the keys.
TEST(BuildCoverageModel, TenthOperationOfAPathIsAProblem) {
  // "gEt " with its trailing space is no method and is passed over, which leaves ten method
  // spellings. In byte order "post" comes last, so it is the one refused and reported against POST
  // with kTooManyOperationsField.
  CoverageModel model = build_coverage_model(parse(R"({"openapi":"3.0.0","paths":{"/p":{
      "get":{},"Get":{},"gEt":{},"geT":{},"GEt":{},"GeT":{},"gET":{},"GET":{},"gEt ":{},
      "post":{},"POST":{}}}})"),
                                             std::nullopt, std::nullopt);
  const PathEntry& entry = model.paths.entry_at(0);
  EXPECT_EQ(entry.size(), 9u);
  ASSERT_EQ(model.build_problems.size(), 1u);
  EXPECT_EQ(model.build_problems[0].error,
            (SpecError{SpecError::InvalidValue{"post", kTooManyOperationsField}}));
  EXPECT_EQ(model.build_problems[0].path_template, "/p");
  EXPECT_EQ(model.build_problems[0].method, HttpMethod::POST);
}

TEST(BuildCoverageModel, Shadowing) {
  struct Case {
    std::string_view paths;
    std::string_view refused_key;
    std::vector<std::optional<std::string>> shadowed_by;  // per operation of the refused key
  };
  // Templates that differ only in parameter names, a trailing slash, or an encoded spelling of a
  // literal are one route. The first key in registry order holds it, and the later key lands in
  // route_conflicts. Each operation of the refused key whose method the held key also serves is
  // marked with the held key; the others stay unmarked.
  const Case cases[] = {
      {R"({"/users/{id}":{"get":{}},"/users/{userId}":{"get":{},"post":{}}})",
       "/api/users/{userId}",
       {"/api/users/{id}", std::nullopt}},
      {R"({"/users/{id}":{"get":{},"delete":{}},"/users/{userId}":{"delete":{},"get":{}}})",
       "/api/users/{userId}",
       {"/api/users/{id}", "/api/users/{id}"}},
      // The router holds /users/{id}/ as /users/{id}; the operation is hidden all the same.
      {R"({"/users/{id}/":{"get":{}},"/users/{name}/":{"get":{},"put":{}}})",
       "/api/users/{name}/",
       {"/api/users/{id}/", std::nullopt}},
      {R"({"/users/{id}/":{"get":{}},"/users/{name}":{"get":{}}})",
       "/api/users/{name}",
       {"/api/users/{id}/"}},
      {R"({"/users/{id}":{"get":{}},"/users/{id}/":{"get":{}}})",
       "/api/users/{id}/",
       {"/api/users/{id}"}},
      // Two spellings of one path are one route, whichever way a client sends it.
      {R"({"/a%7cb/{id}":{"get":{}},"/a|b/{name}":{"get":{},"put":{}}})",
       "/api/a|b/{name}",
       {"/api/a%7cb/{id}", std::nullopt}},
  };
  for (const Case& c : cases) {
    std::string document = R"({"openapi":"3.0.0","paths":)" + std::string(c.paths) + "}";
    CoverageModel model = build_coverage_model(parse(document), "/api", std::nullopt);
    ASSERT_TRUE(model.routing.route_conflicts.contains(c.refused_key)) << c.paths;
    const PathEntry* refused = model.paths.find(c.refused_key);
    ASSERT_NE(refused, nullptr);
    std::vector<std::optional<std::string>> shadowed_by;
    // The expected vector follows the refused entry's declaration order, one element per
    // operation.
    for (auto [method, operation] : refused->operations()) {
      shadowed_by.push_back(operation.shadowed_by);
    }
    EXPECT_EQ(shadowed_by, c.shadowed_by) << c.paths;
    // Marks belong only to the refused key, so every operation of every other path must stay
    // unmarked.
    for (const RegisteredPath& path : model.paths) {
      if (path.key == c.refused_key) continue;
      for (auto [method, operation] : path.entry.operations()) {
        EXPECT_FALSE(operation.shadowed_by.has_value()) << path.key;
      }
    }
  }
}

// Every operation that no request can reach names the template that takes its requests.
TEST(BuildCoverageModel, UnreachableOperations) {
  struct Case {
    std::string_view name;
    std::string_view paths;
    // "METHOD key>shadowing key" for every marked operation, in registry order.
    std::vector<std::string> marked;
  };
  // A mark names whichever route actually receives that method. The held /a/{x} has only post, so
  // GET of /a/{z} falls to /a/{y}, the first other same-shaped template with GET. A catch-all
  // "{*rest}" can take it in the same way. The literal "me" and the ".json" suffix make distinct
  // templates, so nothing there is marked.
  const Case cases[] = {
      {"three templates of one shape: the first fallback with the method takes it",
       R"({"/a/{x}":{"post":{}},"/a/{y}":{"get":{}},"/a/{z}":{"get":{},"put":{}}})",
       {"GET /a/{z}>/a/{y}"}},
      {"a catch-all route takes the method the held route lacks",
       R"({"/f/{id}":{"post":{}},"/f/{name}":{"get":{}},"/f/{*rest}":{"get":{}}})",
       {"GET /f/{name}>/f/{*rest}"}},
      {"literal and parameter side by side are both reachable",
       R"({"/u/me":{"get":{}},"/u/{id}":{"get":{}},"/u/{id}.json":{"get":{}}})",
       {}},
      {"a trailing slash makes no new template",
       R"({"/t/{id}":{"get":{}},"/t/{id}/":{"get":{},"head":{}}})",
       {"GET /t/{id}/>/t/{id}"}},
  };
  for (const Case& c : cases) {
    std::string document = R"({"openapi":"3.0.0","paths":)" + std::string(c.paths) + "}";
    CoverageModel model = build_coverage_model(parse(document), std::nullopt, std::nullopt);
    std::vector<std::string> marked;
    for (const RegisteredPath& path : model.paths) {
      for (auto [method, operation] : path.entry.operations()) {
        if (operation.shadowed_by) {
          marked.push_back(std::string(http::method_name(method)) + " " + path.key + ">" +
                           *operation.shadowed_by);
        }
      }
    }
    EXPECT_EQ(marked, c.marked) << c.name;
  }
}

class ReferencedPathItems : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, hence the writable buffer. A null result
    // fails SetUp through ASSERT before any file is written.
    std::string pattern = (fs::temp_directory_path() / "model-build-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "items");
    // The two params.json files differ only in the parameter name. "top_limit" shows a reference
    // resolved against the spec's directory, and "item_limit" one resolved against items/.
    write("params.json", R"({"Limit":{"name":"top_limit","in":"query","schema":{}}})");
    write("items/params.json", R"({"Limit":{"name":"item_limit","in":"query","schema":{}}})");
    // item.json names params.json relative to itself, which means items/params.json.
    write("items/item.json", R"({"Item":{"get":{"parameters":[{"$ref":"params.json#/Limit"}]}}})");
  }
  // remove_all clears the whole temporary tree, including files that individual tests add with
  // write.
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary ofstream is flushed and closed at the end of the full expression, before any
  // build reads the file.
  void write(std::string_view name, std::string_view text) { std::ofstream(dir_ / name) << text; }

  fs::path dir_;
};

// References inside a path item from another file resolve against that file's directory;
// the members beside the reference resolve against the document's directory again.
TEST_F(ReferencedPathItems, ResolveAgainstTheirOwnDirectory) {
  CoverageModel model = build_coverage_model(parse(R"({"openapi":"3.0.0","paths":{"/items":{
      "$ref":"items/item.json#/Item",
      "post":{"parameters":[{"$ref":"params.json#/Limit"}]}}}})"),
                                             std::nullopt, (dir_ / "spec.json").string());
  EXPECT_TRUE(model.build_problems.empty());
  const PathEntry& entry = model.paths.entry_at(0);
  ASSERT_EQ(entry.size(), 2u);
  // GET comes from items/item.json and so reaches items/params.json. POST sits beside the
  // reference and reaches the top-level params.json.
  EXPECT_EQ(entry.method_slot(HttpMethod::GET)->parameters.at(0).name, "item_limit");
  EXPECT_EQ(entry.method_slot(HttpMethod::POST)->parameters.at(0).name, "top_limit");
}

// A path item in a missing file builds nothing but is named, with its reference and why;
// the members beside it are still built.
TEST_F(ReferencedPathItems, MissingFileIsLeftOutAndNamed) {
  CoverageModel model = build_coverage_model(parse(R"({"openapi":"3.0.0","paths":{"/items":{
      "$ref":"items/none.json#/Item",
      "post":{"parameters":[{"$ref":"params.json#/Limit"}]}}}})"),
                                             std::nullopt, (dir_ / "spec.json").string());
  EXPECT_TRUE(model.build_problems.empty());
  const PathEntry& entry = model.paths.entry_at(0);
  ASSERT_EQ(entry.size(), 1u);
  EXPECT_EQ(entry.method_slot(HttpMethod::POST)->parameters.at(0).name, "top_limit");
  const std::string path = (dir_ / "items/none.json").string();
  // A missing file is reported as a left-out path item, not as a build problem. The entry gives
  // the path template, the reference text, and a reason that names the resolved file path.
  const std::vector<LeftOutPathItem> expected{{"/items", "items/none.json#/Item",
                                               "$ref \"items/none.json#/Item\" not followed: \"" +
                                                   path + "\" is missing or not a regular file"}};
  EXPECT_EQ(model.left_out_path_items, expected);
}

// The path-level parameters of a path item in another file are its own, and their references
// resolve against that file's directory.
TEST_F(ReferencedPathItems, KeepTheirOwnPathLevelParameters) {
  // The referenced item carries its own path-level parameters, and the test expects them on its
  // GET, resolved from items/.
  write("items/level.json", R"({"Item":{"parameters":[{"$ref":"params.json#/Limit"}],"get":{}}})");
  CoverageModel model = build_coverage_model(parse(R"({"openapi":"3.0.0","paths":{"/items":{
      "$ref":"items/level.json#/Item"}}})"),
                                             std::nullopt, (dir_ / "spec.json").string());
  EXPECT_TRUE(model.build_problems.empty());
  const Operation* get = model.paths.entry_at(0).method_slot(HttpMethod::GET);
  ASSERT_NE(get, nullptr);
  ASSERT_EQ(get->parameters.size(), 1u);
  EXPECT_EQ(get->parameters.at(0).name, "item_limit");
}

}  // namespace
}  // namespace palomint::openapi
