/*
 * Exercises build_operation and consumes_context against small OpenAPI 3.0, 3.1 and Swagger 2.0
 * root documents. Each case constructs a Built over a root, calls add with a method key and an
 * operation's JSON, then reads the PathEntry that add filled. From that entry it checks the slots,
 * parameters, request bodies, responses, keyword inventories, untraced schemas and the problems
 * drained from the resolver. The resolver lives as long as its Built, so several add calls share
 * it, and its problems are moved out after each call in the order they were raised.
 */
#include <gtest/gtest.h>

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

using http::HttpMethod;
using jsonschema::JsonType;
using Kind = SpecError::Kind;

using testing::parse;

// Components that the reference cases aim at: a Name schema with a length limit, a Limit query
// parameter, one usable request body (Text), one with no "content" (Empty), one that is a bare
// string rather than an object (Word), and an Ok response.
constexpr std::string_view kOpenApi30 = R"({"openapi":"3.0.3","components":{
  "schemas":{"Name":{"type":"string","maxLength":8}},
  "parameters":{"Limit":{"name":"limit","in":"query","schema":{"type":"integer"}}},
  "requestBodies":{"Text":{"content":{"text/plain":{"schema":{"type":"string"}}}},
                   "Empty":{},"Word":"word"},
  "responses":{"Ok":{"description":"fine"}}}})";
// A 3.1.0 version selects the draft in which keywords written beside "$ref" count, which
// DraftFollowsTheVersion relies on.
constexpr std::string_view kOpenApi31 =
    R"({"openapi":"3.1.0","components":{"schemas":{"Name":{"type":"string"}}}})";
// The document-level "consumes" supplies text/plain as the body media type for Swagger body
// parameters whose operation gives no usable list of its own.
constexpr std::string_view kSwagger20 = R"({"swagger":"2.0","consumes":["text/plain"]})";

// Fixture that holds one path item's slots, the problems collected so far and the resolver that
// every add call on it shares.
struct Built {
  PathEntry entry;
  std::vector<BuildProblem> problems;
  RefResolver resolver;

  // The root text is parsed twice, once as the resolver's document and once for
  // detect_spec_version; the third argument is passed as std::nullopt.
  explicit Built(std::string_view root)
      : resolver(parse(root), detect_spec_version(parse(root)), std::nullopt) {}

  // Because the default template "/items/{id}" holds {id}, every expected parameter list below
  // contains "path:id" even when no parameter declares it. Returning *this lets several operations
  // be added to one entry in turn.
  Built& add(std::string_view method_key, std::string_view operation,
             std::string_view path_parameters = "[]", std::string_view path = "/items/{id}") {
    // Path-level parameters come in as JSON text; the default "[]" means the path item declares
    // none.
    json::Value parameters = parse(path_parameters);
    build_operation(entry, method_key, path, parse(operation), resolver, parameters.items());
    // Draining after every build keeps each operation's problems in the order they were raised,
    // appended after those of earlier adds on the same fixture.
    for (BuildProblem& problem : resolver.take_problems()) problems.push_back(std::move(problem));
    return *this;
  }
  // Slot 0 holds the operation when only one method key has been added, which is how most cases
  // read their result.
  const Operation& first() const { return entry.operation_at(0); }
};

// Reduces problems to their kinds in order, so a case can expect a sequence such as {InvalidValue,
// MissingField}.
std::vector<Kind> kinds(const std::vector<BuildProblem>& problems) {
  std::vector<Kind> out;
  for (const BuildProblem& problem : problems) out.push_back(problem.error.kind());
  return out;
}

// "location:label" per parameter, in list order; "!" after one whose schema is left out.
std::string parameter_list(const Operation& operation) {
  // For example, a query parameter "limit" whose schema is left out gives "query:limit!", and a
  // body's label is its media type, giving "body:application/json".
  std::string out;
  for (const Parameter& p : operation.parameters) {
    if (!out.empty()) out += " ";
    out += std::string(parameter_location_name(p.location)) + ":" + std::string(p.label());
    if (p.left_out) out += "!";
  }
  return out;
}

// Method keys match without regard to case ("GET", "Delete") and include QUERY; any other key,
// even "x-get" or the empty string, takes no slot and raises no problem.
TEST(OperationBuilder, OnlyMethodKeysTakeSlots) {
  struct Case {
    std::string_view key;
    std::optional<HttpMethod> method;
  };
  const Case cases[] = {
      {"get", HttpMethod::GET},     {"GET", HttpMethod::GET},  {"Delete", HttpMethod::DELETE},
      {"query", HttpMethod::QUERY}, {"summary", std::nullopt}, {"parameters", std::nullopt},
      {"servers", std::nullopt},    {"x-get", std::nullopt},   {"", std::nullopt},
  };
  // Each case uses a fresh Built so the slot count of one case cannot carry into the next; both
  // dialects must agree.
  for (std::string_view root : {kOpenApi30, kSwagger20}) {
    for (const Case& c : cases) {
      Built built(root);
      built.add(c.key, "{}");
      ASSERT_EQ(built.entry.size(), c.method ? 1u : 0u) << c.key;
      if (c.method) {
        EXPECT_EQ(built.entry.method_at(0), *c.method) << c.key;
      }
      EXPECT_TRUE(built.problems.empty()) << c.key;
    }
  }
}

// Wrongly typed operationId, deprecated or tags are ignored, leaving the defaults. An empty
// operationId is kept as "" rather than absent, and tags keep their strings (including "") in
// order while dropping 1 and null.
TEST(OperationBuilder, IdentityFields) {
  struct Case {
    std::string_view operation;
    std::optional<std::string> operation_id;
    bool deprecated;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"{}", std::nullopt, false, {}},
      {R"({"operationId":42,"deprecated":"yes","tags":"a"})", std::nullopt, false, {}},
      {R"({"operationId":"","deprecated":true,"tags":["a",1,"",null,"b"]})",
       "",
       true,
       {"a", "", "b"}},
      {R"({"operationId":"listItems","deprecated":false,"tags":[]})", "listItems", false, {}},
  };
  for (std::string_view root : {kOpenApi30, kSwagger20}) {
    for (const Case& c : cases) {
      Built built(root);
      built.add("get", c.operation);
      const Operation& operation = built.first();
      EXPECT_EQ(operation.operation_id, c.operation_id) << c.operation;
      EXPECT_EQ(operation.deprecated, c.deprecated) << c.operation;
      EXPECT_EQ(operation.tags, c.tags) << c.operation;
      // A freshly built operation is shadowed by nothing and has never been hit.
      EXPECT_FALSE(operation.shadowed_by.has_value());
      EXPECT_EQ(operation.hits, 0u);
    }
  }
}

// A value reached through a path-item reference may be anything; it reads as {}.
TEST(OperationBuilder, NonObjectOperationIsEmpty) {
  // The array yields no operation fields, yet the path-level q and the template's id still become
  // parameters, path-level first.
  Built built(kOpenApi30);
  built.add("get", R"(["operationId"])", R"([{"name":"q","in":"query","schema":{}}])");
  ASSERT_EQ(built.entry.size(), 1u);
  EXPECT_EQ(parameter_list(built.first()), "query:q path:id");
  EXPECT_TRUE(built.first().responses.declared.empty());
  EXPECT_FALSE(built.first().responses.has_default);
}

// Parameters are listed as path-level ones, then the operation's own, then the template's path
// parameter unless one already names it. A parameter that cannot be read is dropped and reported.
TEST(OperationBuilder, Parameters) {
  struct Case {
    std::string_view path_parameters;
    std::string_view operation;
    std::string_view parameters;
    std::vector<Kind> problems;
  };
  // In the second case the operation's "a" keeps the first position where the path-level "a"
  // stood, and "c" is appended after "b". In the fourth, the missing reference gives
  // PointerNotFound and only "b" survives. In the fifth, an unknown "in" gives InvalidValue and a
  // parameter with no name gives MissingField, and both are dropped. In the last, a declared path
  // parameter "id" merges with the template's, so only one path:id appears.
  const Case cases[] = {
      {"[]", "{}", "path:id", {}},
      // The operation's parameter takes the path-level one's place.
      {R"([{"name":"a","in":"query","schema":{"type":"string"}},
           {"name":"b","in":"query","schema":{"type":"string"}}])",
       R"({"parameters":[{"name":"c","in":"header","schema":{}},
                         {"name":"a","in":"query","schema":{"type":"integer"}}]})",
       "query:a query:b header:c path:id",
       {}},
      {R"([{"$ref":"#/components/parameters/Limit"}])", "{}", "query:limit path:id", {}},
      {R"([{"$ref":"#/components/parameters/Missing"},
           {"name":"b","in":"query","schema":{}}])",
       "{}",
       "query:b path:id",
       {Kind::PointerNotFound}},
      {"[]",
       R"({"parameters":[{"name":"q","in":"nowhere","schema":{}},{"in":"query"}]})",
       "path:id",
       {Kind::InvalidValue, Kind::MissingField}},
      {R"([{"name":"id","in":"path","schema":{"type":"integer"}}])", "{}", "path:id", {}},
  };
  for (const Case& c : cases) {
    Built built(kOpenApi30);
    built.add("get", c.operation, c.path_parameters);
    EXPECT_EQ(parameter_list(built.first()), c.parameters) << c.operation;
    EXPECT_EQ(kinds(built.problems), c.problems) << c.operation;
  }
  // On a name and location clash the operation's schema replaces the path-level one: integer wins
  // over string.
  Built declared(kOpenApi30);
  declared.add("get", R"({"parameters":[{"name":"a","in":"query","schema":{"type":"integer"}}]})",
               R"([{"name":"a","in":"query","schema":{"type":"string"}}])");
  EXPECT_EQ(json::to_json(declared.first().parameters[0].schema), R"({"type":"integer"})");
}

// Body parameters follow path:id, one per media type that carries a schema. The expected lists put
// them in byte order of the media type text, so "Text/Plain; charset=utf-8" comes before
// "application/json" because 'T' sorts before 'a'.
TEST(OperationBuilder, RequestBodies) {
  struct Case {
    std::string_view request_body;
    std::string_view parameters;
    std::vector<Kind> problems;
  };
  // A schema of false still makes a body, while entries with no schema or that are not objects are
  // skipped silently. An external "other.json" reference or a missing component fails hydration,
  // so that media type is marked left out. A request-body reference that is missing, or whose
  // target is a string or has no "content", is reported and gives no body. A "content" that is
  // empty or an array, or a body that is a bare string, gives no body and no problem.
  const Case cases[] = {
      {R"({"content":{"application/x-www-form-urlencoded":{"schema":{"type":"object"}},
                      "application/json":{"schema":{"type":"object"}}}})",
       "path:id body:application/json body:application/x-www-form-urlencoded",
       {}},
      {R"({"content":{"application/json":{"schema":false},"Text/Plain; charset=utf-8":{"schema":{}}}})",
       "path:id body:Text/Plain; charset=utf-8 body:application/json",
       {}},
      {R"({"content":{"application/json":{},"text/plain":{"example":"x"},"image/png":"x"}})",
       "path:id",
       {}},
      {R"({"content":{"application/json":{"schema":{"$ref":"other.json#/Name"}},
                      "text/plain":{"schema":{"$ref":"#/components/schemas/Name"}}}})",
       "path:id body:application/json! body:text/plain",
       {Kind::HydrationFailed}},
      {R"({"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Nope"}}}})",
       "path:id body:application/json!",
       {Kind::HydrationFailed}},
      {R"({"$ref":"#/components/requestBodies/Text"})", "path:id body:text/plain", {}},
      {R"({"$ref":"#/components/requestBodies/Missing"})", "path:id", {Kind::PointerNotFound}},
      {R"({"$ref":"#/components/requestBodies/Word"})", "path:id", {Kind::InvalidType}},
      // What holds no "content" is no request body: it is named and counts as never sent.
      {R"({"$ref":"#/components/requestBodies/Empty"})", "path:id", {Kind::InvalidType}},
      {R"({"content":{}})", "path:id", {}},
      {R"({"content":[{"schema":{}}]})", "path:id", {}},
      {R"("application/json")", "path:id", {}},
  };
  for (const Case& c : cases) {
    Built built(kOpenApi30);
    built.add("post", R"({"requestBody":)" + std::string(c.request_body) + "}");
    EXPECT_EQ(parameter_list(built.first()), c.parameters) << c.request_body;
    EXPECT_EQ(kinds(built.problems), c.problems) << c.request_body;
  }
  // The Word target is a string, so the error names "$ref" and the expected Object type, and the
  // operation counts one piece it could not read.
  Built not_object(kOpenApi30);
  not_object.add("post", R"({"requestBody":{"$ref":"#/components/requestBodies/Word"}})");
  EXPECT_EQ(not_object.problems[0].error.data,
            (SpecError::Data{SpecError::InvalidType{"$ref", JsonType::Object}}));
  EXPECT_EQ(not_object.first().unread_pieces, 1u);
}

// A form body carries the openapi3 dialect and an empty name, and records its media type
// separately. Its schema is hydrated with the referenced Name component, and the encoding's
// pipeDelimited style becomes the coercion for the "tags" property.
TEST(OperationBuilder, RequestBodyParameterFields) {
  Built built(kOpenApi30);
  built.add("post", R"({"requestBody":{"content":{"application/x-www-form-urlencoded":{
    "schema":{"type":"object","properties":{"name":{"$ref":"#/components/schemas/Name"},
                                            "tags":{"type":"array","items":{"type":"string"}}}},
    "encoding":{"tags":{"style":"pipeDelimited"}}}}}})");
  const Parameter& body = built.first().parameters.back();
  ASSERT_TRUE(body.is_body());
  EXPECT_EQ(body.dialect, ParameterDialect::openapi3);
  EXPECT_EQ(body.name, "");
  EXPECT_EQ(body.body()->media_type, "application/x-www-form-urlencoded");
  // Hydrated: the referenced component travels with the schema.
  EXPECT_NE(body.schema.find("components"), nullptr);
  ASSERT_TRUE(body.body()->property_coercions.contains("tags"));
  EXPECT_EQ(body.body()->property_coercions.at("tags").style, ParsingStyle::pipeDelimited);
  // The body's keyword inventory is not marked complete, and its hit count starts at zero.
  EXPECT_FALSE(body.keywords.complete);
  EXPECT_EQ(body.hits, 0u);
}

// Request bodies never carry read-only properties, so they leave the stored schema.
TEST(OperationBuilder, RequestBodySchemaIsPrepared) {
  // The read-only "id" leaves "properties" and the "xml" member is dropped; the inventory loses
  // /properties/id/type but keeps name's type.
  Built built(kOpenApi30);
  built.add("post", R"({"requestBody":{"content":{"application/json":{"schema":{
    "type":"object","required":["id","name"],"xml":{"name":"item"},
    "properties":{"id":{"type":"string","readOnly":true},"name":{"type":"string"}}}}}}})");
  const Parameter& body = built.first().parameters.back();
  EXPECT_EQ(body.schema.find("xml"), nullptr);
  EXPECT_EQ(body.schema.find("properties")->find("id"), nullptr);
  EXPECT_EQ(body.keywords.get("/properties/id/type"), nullptr);
  EXPECT_NE(body.keywords.get("/properties/name/type"), nullptr);
}

// A body that refers into a read-only property, directly or through another component, keeps
// its media type: the referenced location stays while read-only properties leave the rest.
TEST(OperationBuilder, RequestBodyReferringIntoReadOnlyProperty) {
  // Pet.id is read-only with a maxLength, PetId refers into it through a second component, and
  // Stamp is read-only as a whole schema.
  constexpr std::string_view kRoot = R"({"openapi":"3.0.3","components":{"schemas":{
    "Pet":{"type":"object","required":["id"],"properties":{
      "id":{"type":"string","maxLength":9,"readOnly":true},"name":{"type":"string"}}},
    "PetId":{"$ref":"#/components/schemas/Pet/properties/id"},
    "Stamp":{"type":"integer","readOnly":true}}}})";
  struct Case {
    std::string_view schema;
    std::string_view kept;     // a location that must be in the inventory
    std::string_view removed;  // a location that must not
  };
  // The first two cases reach only Pet's id, so the id's maxLength is inventoried while Pet's
  // "name" is not. In the third, "pet" brings in Pet's name, but the body property "id", whose
  // reference lands on a read-only schema, is removed. In the fourth, "at" goes but "n" keeps
  // "/properties" alive.
  const Case cases[] = {
      {R"({"$ref":"#/components/schemas/Pet/properties/id"})",
       "/components/schemas/Pet/properties/id/maxLength",
       "/components/schemas/Pet/properties/name"},
      {R"({"$ref":"#/components/schemas/PetId"})",
       "/components/schemas/Pet/properties/id/maxLength",
       "/components/schemas/Pet/properties/name"},
      {R"({"type":"object","properties":{"pet":{"$ref":"#/components/schemas/Pet"},
                                         "id":{"$ref":"#/components/schemas/Pet/properties/id"}}})",
       "/components/schemas/Pet/properties/name/type", "/properties/id/$ref"},
      // A property whose referenced schema is read-only goes like any other.
      {R"({"type":"object","properties":{"at":{"$ref":"#/components/schemas/Stamp"},"n":{}}})",
       "/properties", "/properties/at/$ref"},
  };
  for (const Case& c : cases) {
    Built built(kRoot);
    built.add("post", R"({"requestBody":{"content":{"application/json":{"schema":)" +
                          std::string(c.schema) + "}}}}");
    EXPECT_TRUE(built.problems.empty()) << c.schema;
    ASSERT_EQ(parameter_list(built.first()), "path:id body:application/json") << c.schema;
    const Parameter& body = built.first().parameters.back();
    EXPECT_NE(body.keywords.get(c.kept), nullptr) << c.schema;
    EXPECT_EQ(body.keywords.get(c.removed), nullptr) << c.schema;
  }
  // The response side keeps read-only properties, and nothing is taken from the components
  // the request side shares with it.
  Built both(kRoot);
  // The same Pet is used on both sides of a PUT: the request inventory lacks Pet's id, while the
  // response still lists the id's maxLength. Preparing the request side therefore leaves the
  // shared component intact for the response.
  both.add(
      "put",
      R"({"requestBody":{"content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}},
    "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Pet"}}}}}})");
  EXPECT_EQ(both.first().parameters.back().keywords.get("/components/schemas/Pet/properties/id"),
            nullptr);
  EXPECT_NE(both.first().responses.declared[0].contents[0].keywords.get(
                "/components/schemas/Pet/properties/id/maxLength"),
            nullptr);
}

// Property names are always strings, wherever their schema sits: in the body's own schema or
// in a component it reaches. (Only from 3.1 on: draft 4 has no "propertyNames".)
TEST(OperationBuilder, PropertyNamesArePositiveInBodiesAndResponses) {
  // A 3.1.0 root, so "propertyNames" is a known keyword.
  constexpr std::string_view kRoot = R"({"openapi":"3.1.0","components":{"schemas":{
    "Tags":{"type":"object","propertyNames":{"type":"string","maxLength":8}}}}})";
  Built built(kRoot);
  built.add("put", R"({"requestBody":{"content":{"application/json":{"schema":{
      "type":"object","properties":{"own":{"propertyNames":{"type":"string"}},
                                    "tags":{"$ref":"#/components/schemas/Tags"}}}}}},
    "responses":{"200":{"description":"ok","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Tags"}}}}}})");
  ASSERT_TRUE(built.problems.empty());
  const KeywordMap& body = built.first().parameters.back().keywords;
  const KeywordMap& response = built.first().responses.declared[0].contents[0].keywords;
  // Three places are checked: a body's own nested schema, a component reached from the body, and
  // the same component reached from a response.
  for (auto [map, location] :
       {std::pair{&body, "/properties/own/propertyNames/type"},
        std::pair{&body, "/components/schemas/Tags/propertyNames/type"},
        std::pair{&response, "/components/schemas/Tags/propertyNames/type"}}) {
    const KeywordEntry* entry = map->get(location);
    ASSERT_NE(entry, nullptr) << location;
    EXPECT_EQ(entry->satisfiability(), Satisfiability::Positive) << location;
  }
}

// References written with percent escapes find their targets wherever they are followed.
TEST(OperationBuilder, PercentEscapedReferences) {
  // The real path "/a/{id}" sits in the document, so a pointer to it escapes "/" as ~1 and the
  // braces with percent escapes; the component "A b" is reached through %20.
  constexpr std::string_view kRoot = R"({"openapi":"3.0.3","paths":{"/a/{id}":{"get":{
    "parameters":[{"name":"q","in":"query","schema":{"type":"string"}}],
    "responses":{"200":{"description":"one","content":{"application/json":{"schema":{"type":"integer"}}}}}}}},
    "components":{"schemas":{"A b":{"type":"string","maxLength":3}}}})";
  Built built(kRoot);
  built.add("get", R"({"parameters":[{"$ref":"#/paths/~1a~1%7Bid%7D/get/parameters/0"},
      {"name":"h","in":"header","schema":{"$ref":"#/components/schemas/A%20b"}}],
    "responses":{"200":{"$ref":"#/paths/~1a~1%7Bid%7D/get/responses/200"}}})");
  EXPECT_TRUE(built.problems.empty());
  // The parameter referred into from another operation takes its reference's place in the list,
  // ahead of "h".
  EXPECT_EQ(parameter_list(built.first()), "query:q header:h path:id");
  // Inventory locations use the decoded name "A b", not the escaped form.
  EXPECT_NE(built.first().parameters[1].keywords.get("/components/schemas/A b/maxLength"), nullptr);
  ASSERT_EQ(built.first().responses.declared.size(), 1u);
  EXPECT_EQ(built.first().responses.declared[0].description, "one");
}

// How a body arrives decides which of its locations a value can never make fail.
TEST(OperationBuilder, RequestBodyInventoryByMediaType) {
  // Form media types make the object's /type and its properties' types Positive, while JSON keeps
  // them Normal. text/plain makes a string's /type Positive, and octet-stream and multipart/mixed
  // make format "binary" Positive. Media types are matched as written:
  // "Application/x-www-form-urlencoded" and "Text/Plain" stay Normal.
  constexpr std::string_view kForm =
      R"({"type":"object","properties":{"n":{"type":"string","maxLength":3}}})";
  constexpr std::string_view kText = R"({"type":"string","maxLength":3})";
  constexpr std::string_view kBinary = R"({"type":"string","format":"binary"})";
  struct Case {
    std::string_view media_type;
    std::string_view schema;
    std::string_view location;
    Satisfiability requirement;
  };
  const Case cases[] = {
      {"application/x-www-form-urlencoded", kForm, "/type", Satisfiability::Positive},
      {"application/x-www-form-urlencoded", kForm, "/properties/n/type", Satisfiability::Positive},
      {"multipart/form-data", kForm, "/properties/n/type", Satisfiability::Positive},
      {"application/json", kForm, "/type", Satisfiability::Normal},
      {"application/json", kForm, "/properties/n/type", Satisfiability::Normal},
      {"Application/x-www-form-urlencoded", kForm, "/type", Satisfiability::Normal},
      {"text/plain", kText, "/type", Satisfiability::Positive},
      {"application/json", kText, "/type", Satisfiability::Normal},
      {"Text/Plain", kText, "/type", Satisfiability::Normal},
      {"application/octet-stream", kBinary, "/format", Satisfiability::Positive},
      {"multipart/mixed", kBinary, "/format", Satisfiability::Positive},
  };
  for (const Case& c : cases) {
    Built built(kOpenApi30);
    built.add("post", R"({"requestBody":{"content":{")" + std::string(c.media_type) +
                          R"(":{"schema":)" + std::string(c.schema) + "}}}}");
    const Parameter& body = built.first().parameters.back();
    ASSERT_TRUE(body.is_body()) << c.media_type;
    const KeywordEntry* entry = body.keywords.get(c.location);
    ASSERT_NE(entry, nullptr) << c.media_type << " " << c.location;
    EXPECT_EQ(entry->satisfiability(), c.requirement) << c.media_type << " " << c.location;
  }
}

// Keywords beside "$ref" count from 2020-12 on, the draft of OpenAPI 3.1 documents.
TEST(OperationBuilder, DraftFollowsTheVersion) {
  // Under 3.1 the minLength beside "$ref" appears in the inventory; under 3.0 it does not.
  for (auto [root, expected] : {std::pair{kOpenApi31, true}, std::pair{kOpenApi30, false}}) {
    Built built(root);
    built.add("post", R"({"requestBody":{"content":{"application/json":{"schema":
      {"$ref":"#/components/schemas/Name","minLength":1}}}}})");
    const Parameter& body = built.first().parameters.back();
    ASSERT_TRUE(body.is_body()) << root;
    EXPECT_EQ(body.keywords.get("/minLength") != nullptr, expected) << root;
  }
}

// "declared" holds the two status keys with 200 first, although 404 is written first. The
// reference to Ok supplies its description "fine", and "default" is kept apart in
// default_response.
TEST(OperationBuilder, Responses) {
  Built built(kOpenApi30);
  built.add(
      "get",
      R"({"responses":{"404":{"description":"gone"},"200":{"$ref":"#/components/responses/Ok"},
                                     "default":{"description":"other"}}})");
  const ResponseSet& responses = built.first().responses;
  ASSERT_EQ(responses.declared.size(), 2u);
  EXPECT_EQ(responses.declared[0].pattern.as_str(), "200");
  EXPECT_EQ(responses.declared[0].description, "fine");
  EXPECT_TRUE(responses.has_default);
  EXPECT_EQ(responses.default_response.description, "other");

  // A key that is no status leaves out only itself: it is named and counts as never seen.
  Built broken(kOpenApi30);
  // "2xx" is rejected because a range must be written "2XX". The key is skipped with a
  // StatusKeyChar problem and counted in unusable_keys, while "200" (even with no description) and
  // the operationId are still read.
  broken.add("get", R"({"operationId":"x","responses":{"200":{},"2xx":{}}})");
  ASSERT_EQ(broken.first().responses.declared.size(), 1u);
  EXPECT_EQ(broken.first().responses.declared[0].pattern.as_str(), "200");
  EXPECT_EQ(broken.first().responses.unusable_keys, 1u);
  EXPECT_EQ(broken.first().operation_id, "x");
  EXPECT_EQ(kinds(broken.problems), std::vector{Kind::StatusKeyChar});
  // The rejected key becomes an untraced schema with target "response 2xx", the reason text,
  // false, and the responses figure.
  EXPECT_EQ(
      broken.first().untraced_schemas,
      (std::vector{UntracedSchema{
          "response 2xx", R"(its key "2xx" is not a status (200), a range (2XX) or "default")",
          false, UntracedSchema::Figure::responses}}));

  // In Swagger 2.0 a response's description is read, but its "schema" produces no content entries.
  Built swagger(kSwagger20);
  swagger.add("get", R"({"responses":{"200":{"description":"items","schema":{"type":"array"}}}})");
  ASSERT_EQ(swagger.first().responses.declared.size(), 1u);
  EXPECT_EQ(swagger.first().responses.declared[0].description, "items");
  EXPECT_TRUE(swagger.first().responses.declared[0].contents.empty());
}

// A schema no validator can be built for could never see a value: its parameter or media type
// is left out, and the operation says which schema and why.
TEST(OperationBuilder, SchemasWithoutValidatorAreLeftOutAndNamed) {
  // Targets read as "<location> parameter <name>", "request body <media type>" or "response <key>
  // <media type>". Every untraced schema adds exactly one SchemaBuildError problem, so the
  // expected problems are built from the untraced count.
  struct Case {
    std::string_view root;
    std::string_view operation;
    std::string_view parameters;
    std::vector<std::string> untraced;  // "target: reason"
  };
  // In the first case a string "nullable", a negative minLength and a string minimum each fail,
  // and only those parameters and media types get "!". Siblings such as q, text/plain and the XML
  // response stay usable. In the Swagger case the body parameter b is listed under the document's
  // text/plain and comes before path:id, unlike OpenAPI 3 bodies.
  const Case cases[] = {
      {kOpenApi30,
       R"({"parameters":[{"name":"limit","in":"query","schema":{"type":"string","nullable":"false"}},
                         {"name":"q","in":"query","schema":{"type":"string"}}],
           "requestBody":{"content":{"application/json":{"schema":{"minLength":-1}},
                                     "text/plain":{"schema":{"type":"string"}}}},
           "responses":{"200":{"description":"ok","content":{
               "application/json":{"schema":{"nullable":"no"}},
               "application/xml":{"schema":{"type":"object"}}}},
             "default":{"description":"e","content":{"application/json":{"schema":{"minimum":"1"}}}}}})",
       "query:limit! query:q path:id body:application/json! body:text/plain",
       {"query parameter limit: `nullable` value should be boolean at /nullable",
        "request body application/json: -1 is less than the minimum of 0 at /minLength",
        "response 200 application/json: `nullable` value should be boolean at /nullable",
        "response default application/json: \"1\" is not of type \"number\" at /minimum"}},
      {kOpenApi31,
       R"({"parameters":[{"name":"id","in":"path","schema":{"type":"string","minLength":-1}}]})",
       "path:id!",
       {"path parameter id: -1 is less than the minimum of 0 at /minLength"}},
      {kSwagger20,
       R"({"parameters":[{"name":"n","in":"query","type":"string","minLength":-1},
                         {"name":"b","in":"body","schema":{"type":"string","maxLength":-1}}]})",
       "query:n! body:text/plain! path:id",
       {"query parameter n: -1 is less than the minimum of 0 at /minLength",
        "body parameter b: -1 is less than the minimum of 0 at /maxLength"}},
  };
  for (const Case& c : cases) {
    Built built(c.root);
    built.add("post", c.operation);
    EXPECT_EQ(parameter_list(built.first()), c.parameters) << c.operation;
    std::vector<std::string> untraced;
    for (const UntracedSchema& schema : built.first().untraced_schemas) {
      untraced.push_back(schema.target + ": " + schema.reason);
    }
    EXPECT_EQ(untraced, c.untraced) << c.operation;
    std::vector<Kind> problems(c.untraced.size(), Kind::SchemaBuildError);
    EXPECT_EQ(kinds(built.problems), problems) << c.operation;
  }
  // The responses keep every content, the one left out untraced.
  Built built(kOpenApi30);
  // The response keeps both contents in order. The failing JSON one is marked left out with no
  // validator, while the XML one stays usable.
  built.add("get", R"({"responses":{"200":{"description":"ok","content":{
      "application/json":{"schema":{"nullable":"no"}},
      "application/xml":{"schema":{"type":"object"}}}}}})");
  ASSERT_EQ(built.first().responses.declared.size(), 1u);
  const std::vector<BodyContent>& contents = built.first().responses.declared[0].contents;
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0].media_type.essence(), "application/json");
  EXPECT_TRUE(contents[0].left_out);
  EXPECT_EQ(contents[0].validator, nullptr);
  EXPECT_EQ(contents[1].media_type.essence(), "application/xml");
  EXPECT_FALSE(contents[1].left_out);
}

TEST(OperationBuilder, ProblemsNameTheTemplateAndMethod) {
  // The key "Put" maps to PUT, and the problem carries the template passed to add rather than the
  // default one.
  Built built(kOpenApi30);
  built.add("Put", R"({"parameters":[{"$ref":"#/nowhere"}]})", "[]", "/things/{id}");
  ASSERT_EQ(built.problems.size(), 1u);
  EXPECT_EQ(built.problems[0].path_template, "/things/{id}");
  EXPECT_EQ(built.problems[0].method, HttpMethod::PUT);
}

// The path item's slots hold nine operations; a tenth spelling of a method is a problem,
// not a write past the end.
TEST(OperationBuilder, TenthOperationIsABuildProblem) {
  Built built(kOpenApi30);
  // The eight spellings of get each take their own slot rather than merging, and put becomes the
  // ninth.
  for (std::string_view key : {"get", "Get", "gEt", "geT", "GEt", "GeT", "gET", "GET", "put"}) {
    built.add(key, R"({"operationId":"kept"})");
  }
  // The tenth call is refused with InvalidValue naming the key "pUT" and kTooManyOperationsField,
  // and the earlier put keeps operationId "kept".
  built.add("pUT", R"({"operationId":"dropped"})");
  ASSERT_EQ(built.entry.size(), 9u);
  EXPECT_EQ(built.entry.method_at(8), HttpMethod::PUT);
  EXPECT_EQ(built.entry.method_slot(HttpMethod::PUT)->operation_id, "kept");
  ASSERT_EQ(built.problems.size(), 1u);
  EXPECT_EQ(built.problems[0].method, HttpMethod::PUT);
  EXPECT_EQ(built.problems[0].error,
            (SpecError{SpecError::InvalidValue{"pUT", kTooManyOperationsField}}));
}

// With no list, an empty list or a bare string, the body media type is application/json. Otherwise
// it is the first string entry, skipping non-strings, as in [1,"application/xml"].
TEST(SwaggerConsumes, Context) {
  struct Case {
    std::optional<std::string_view> consumes;
    std::optional<std::string> form_media_type;
    std::string body_media_type;
  };
  // A form media type appears in only some cases: ["text/plain"] and the form-data plus urlencoded
  // pair give one, but a list mixing in JSON or a non-string gives none. "Multipart/Form-Data"
  // gives none either, because spelling is matched exactly.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "application/json"},
      {"[]", std::nullopt, "application/json"},
      {R"("multipart/form-data")", std::nullopt, "application/json"},
      {R"(["application/xml","application/json"])", std::nullopt, "application/xml"},
      {R"(["multipart/form-data","application/x-www-form-urlencoded"])", "multipart/form-data",
       "multipart/form-data"},
      {R"(["multipart/form-data","application/json"])", std::nullopt, "multipart/form-data"},
      {R"(["text/plain"])", "text/plain", "text/plain"},
      {R"([1,"application/xml"])", std::nullopt, "application/xml"},
      {R"(["text/plain",1])", std::nullopt, "text/plain"},
      {R"([1,2])", std::nullopt, "application/json"},
      {R"(["Multipart/Form-Data"])", std::nullopt, "Multipart/Form-Data"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> consumes;
    if (c.consumes) consumes = parse(*c.consumes);
    // Absent "consumes" is passed as a null pointer.
    ConsumesContext context = consumes_context(consumes ? &*consumes : nullptr);
    EXPECT_EQ(context.form_media_type, c.form_media_type) << c.consumes.value_or("(none)");
    EXPECT_EQ(context.body_media_type, c.body_media_type) << c.consumes.value_or("(none)");
  }
}

TEST(SwaggerOperationBuilder, BodyMediaTypeFromConsumes) {
  constexpr std::string_view kBody =
      R"("parameters":[{"name":"payload","in":"body","schema":{"type":"string"}}])";
  struct Case {
    std::string_view root;
    std::string operation;
    std::string_view parameters;
  };
  // An operation-level list overrides the document's: an empty list gives application/json, not
  // the document's text/plain. A non-list "consumes" falls back to the document's text/plain.
  const Case cases[] = {
      {R"({"swagger":"2.0"})", "{" + std::string(kBody) + "}", "body:application/json path:id"},
      // A "consumes" that is no list gives way to the document's.
      {kSwagger20, R"({"consumes":"application/xml",)" + std::string(kBody) + "}",
       "body:text/plain path:id"},
      {kSwagger20, R"({"consumes":[],)" + std::string(kBody) + "}",
       "body:application/json path:id"},
      {kSwagger20, R"({"consumes":["application/xml"],)" + std::string(kBody) + "}",
       "body:application/xml path:id"},
  };
  for (const Case& c : cases) {
    Built built(c.root);
    built.add("post", c.operation);
    EXPECT_EQ(parameter_list(built.first()), c.parameters) << c.operation;
    EXPECT_TRUE(built.problems.empty()) << c.operation;
    // The next operation starts from the defaults again.
    EXPECT_EQ(built.resolver.body_media_type(), "application/json");
    EXPECT_EQ(built.resolver.form_media_type(), std::nullopt);
  }
  // A Swagger body keeps its declared name and the swagger2 dialect, and it sits first because it
  // precedes path:id.
  Built named(kSwagger20);
  named.add("post", "{" + std::string(kBody) + "}");
  EXPECT_EQ(named.first().parameters.front().name, "payload");
  EXPECT_EQ(named.first().parameters.front().dialect, ParameterDialect::swagger2);
}

// Swagger 2.0 has no request-body member; one written anyway is not read.
TEST(SwaggerOperationBuilder, IgnoresRequestBody) {
  // Only path:id results, and no body is made from the requestBody member.
  Built built(kSwagger20);
  built.add("post", R"({"requestBody":{"content":{"application/json":{"schema":{}}}}})");
  EXPECT_EQ(parameter_list(built.first()), "path:id");
}

}  // namespace
}  // namespace palomint::openapi
