/*
 * Tests that turn OpenAPI 3.x and Swagger 2.0 parameter objects into Parameter records and
 * assemble the list for one operation. A RefResolver over a small fixed document for each dialect
 * resolves $refs. build_parameter is checked by a one-line summary of each result and by the
 * SpecError of each refused input. Later tests add path-level parameters, then the operation's,
 * then the variables of the path template. They check replacement by dialect, location and label,
 * the problems collected and recorded on the resolver, and how ParameterList::upsert matches
 * entries.
 */
#include <gtest/gtest.h>

#include "json/reader.h"
#include "openapi/build/parameters.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;

using testing::parse;

// The 3.x document the resolver reads: the Id schema that $ref rows embed and the Limit parameter
// the assembly test refers to; nothing is at Missing.
constexpr std::string_view kOpenApi3 = R"({"openapi":"3.0.3","components":{
  "schemas":{"Id":{"type":"integer","minimum":1}},
  "parameters":{"Limit":{"name":"limit","in":"query","schema":{"type":"integer"}}}}})";
// The Swagger 2.0 document, whose Tag definition the $ref rows embed.
constexpr std::string_view kSwagger2 =
    R"({"swagger":"2.0","definitions":{"Tag":{"type":"string"}}})";

// Swagger2 gets the Swagger document and every other version the 3.0.3 one, so 3.1 rows resolve
// against it too; the version passed still sets the dialect and the draft.
RefResolver context(SpecVersion version) {
  return RefResolver(parse(version == SpecVersion::Swagger2 ? kSwagger2 : kOpenApi3), version,
                     std::nullopt);
}

// "location label settings schema": explode and style of openapi3 inputs, the collection
// format of swagger2 ones, the name of a body.
std::string summary(const Parameter& p) {
  // The label is the name, or the media type for a body, as body application/json shows; a body's
  // name is then added separately.
  std::string out = std::string(parameter_location_name(p.location)) + " " + std::string(p.label());
  // Only settings the parameter has are printed. The rows show query styles form 0, spaceDelimited
  // 1, pipeDelimited 2 and deepObject 3, path style matrix 2, and formats ssv 1, pipes 3 and multi
  // 4.
  if (std::optional<bool> explode = p.explode()) out += " explode=" + std::to_string(*explode);
  if (std::optional<PathStyle> style = p.path_style())
    out += " style=" + std::to_string(int(*style));
  if (std::optional<ParsingStyle> style = p.query_style()) {
    out += " style=" + std::to_string(int(*style));
  }
  if (std::optional<CollectionFormat> format = p.collection_format()) {
    out += " format=" + std::to_string(int(*format));
  }
  if (p.is_body()) out += " name=" + p.name;
  if (const PlainParameterFields* plain = p.plain();
      plain && plain->content != ContentReading::none)
    out += " content=" + std::to_string(int(plain->content));
  // The schema text ends the line; a schema reached through $ref carries the referenced components
  // or definitions beside it.
  return out + " " + json::to_json(p.schema);
}

std::string summaries(const std::vector<Parameter>& parameters) {
  std::string out;
  for (const Parameter& p : parameters) out += summary(p) + "\n";
  return out;
}

// Each row is one parameter object and its expected summary. Explode is on for query and cookie
// and off for path and header. Swagger 2.0 keeps schema keywords such as type, minimum and items,
// dropping name, in, required, default and description. A body is labelled by its media type,
// application/json unless the resolver is given another, and a parameter with both schema and
// content is read by its schema.
TEST(BuildParameter, BuiltParameters) {
  struct Case {
    SpecVersion version;
    std::string_view parameter;
    std::string_view summary;
    // Empty leaves the resolver's own body media type in place.
    std::string_view body_media_type = {};
  };
  const SpecVersion v30 = SpecVersion::OpenApi30;
  const SpecVersion v2 = SpecVersion::Swagger2;
  const Case cases[] = {
      {v30, R"({"name":"q","in":"query","required":true,"schema":{"type":"string"}})",
       R"(query q explode=1 style=0 {"type":"string"})"},
      // A query parameter explodes when "explode" is absent, whatever its style.
      {v30, R"({"name":"q","in":"query","style":"spaceDelimited","schema":{}})",
       "query q explode=1 style=1 {}"},
      {v30, R"({"name":"q","in":"query","style":"pipeDelimited","explode":true,"schema":{}})",
       "query q explode=1 style=2 {}"},
      {v30, R"({"name":"q","in":"query","style":"deepObject","schema":{}})",
       "query q explode=1 style=3 {}"},
      {v30, R"({"name":"q","in":"query","style":"form","schema":{}})",
       "query q explode=1 style=0 {}"},
      {v30, R"({"name":"id","in":"path","schema":{"$ref":"#/components/schemas/Id"}})",
       R"(path id explode=0 style=0 {"$ref":"#/components/schemas/Id","components":{"schemas":{"Id":{"minimum":1,"type":"integer"}}}})"},
      {v30, R"({"name":"id","in":"path","style":"matrix","explode":true,"schema":{}})",
       "path id explode=1 style=2 {}"},
      {v30, R"({"name":"X-Id","in":"header","schema":{}})", "header X-Id explode=0 {}"},
      {v30, R"({"name":"X-Id","in":"header","explode":true,"schema":{}})",
       "header X-Id explode=1 {}"},
      {v30, R"({"name":"session","in":"cookie","schema":{}})", "cookie session explode=1 {}"},
      {SpecVersion::OpenApi31, R"({"name":"session","in":"cookie","explode":false,"schema":false})",
       "cookie session explode=0 false"},
      {v2, R"({"name":"n","in":"query","type":"integer","minimum":1,"default":5,"required":true})",
       R"(query n format=0 {"minimum":1,"type":"integer"})"},
      {v2,
       R"({"name":"n","in":"query","type":"array","items":{"$ref":"#/definitions/Tag"},"collectionFormat":"multi"})",
       R"(query n format=4 {"definitions":{"Tag":{"type":"string"}},"items":{"$ref":"#/definitions/Tag"},"type":"array"})"},
      {v2, R"({"name":"f","in":"formData","type":"file"})",
       R"(form_data f format=0 {"type":"file"})"},
      {v2, R"({"name":"f","in":"formData","type":"array","collectionFormat":"ssv","items":{}})",
       R"(form_data f format=1 {"collectionFormat":"ssv","items":{},"type":"array"})"},
      {v2, R"({"name":"X-Id","in":"header","type":"array","collectionFormat":"pipes"})",
       R"(header X-Id format=3 {"type":"array"})"},
      {v2, R"({"name":"id","in":"path","type":"string","description":"d"})",
       R"(path id format=0 {"type":"string"})"},
      {v2, R"({"name":"pet","in":"body","schema":{"$ref":"#/definitions/Tag"}})",
       R"(body application/json name=pet {"$ref":"#/definitions/Tag","definitions":{"Tag":{"type":"string"}}})"},
      {v2, R"({"name":"pet","in":"body","schema":{}})", "body application/xml name=pet {}",
       "application/xml"},
      // A parameter described by "content" reads its value as its one media type says.
      {v30,
       R"({"name":"f","in":"query","content":{"application/json":{"schema":{"type":"object"}}}})",
       R"(query f explode=0 content=1 {"type":"object"})"},
      {SpecVersion::OpenApi31,
       R"({"name":"X-F","in":"header","content":{"application/vnd.a+json":{"schema":{"$ref":"#/components/schemas/Id"}}}})",
       R"(header X-F explode=0 content=1 {"$ref":"#/components/schemas/Id","components":{"schemas":{"Id":{"minimum":1,"type":"integer"}}}})"},
      {v30, R"({"name":"id","in":"path","content":{"text/plain":{"schema":{"type":"string"}}}})",
       R"(path id explode=0 content=2 {"type":"string"})"},
      {v30, R"({"name":"s","in":"cookie","content":{"*/*":{"schema":{}}}})",
       "cookie s explode=0 content=2 {}"},
      {v30, R"({"name":"f","in":"query","content":{"application/json":{}}})",
       "query f explode=0 content=1 {}"},
      {v30,
       R"({"name":"f","in":"query","schema":{"type":"string"},"content":{"application/json":{}}})",
       R"(query f explode=1 style=0 {"type":"string"})"},
  };
  for (const Case& c : cases) {
    RefResolver resolver = context(c.version);
    // body_media_type() gives a writable reference, so the row's type is set before building.
    if (!c.body_media_type.empty()) resolver.body_media_type() = c.body_media_type;
    std::expected<Parameter, SpecError> parameter = build_parameter(resolver, parse(c.parameter));
    ASSERT_TRUE(parameter.has_value()) << c.parameter;
    EXPECT_EQ(summary(*parameter), c.summary);
    // Only Swagger 2.0 builds the swagger2 dialect; both 3.x versions build openapi3.
    EXPECT_EQ(parameter->dialect,
              c.version == v2 ? ParameterDialect::swagger2 : ParameterDialect::openapi3);
  }
}

// A content parameter's keywords count as a JSON body's do; under a media type whose values
// are never read, each is unsupported.
TEST(BuildParameter, ContentKeywordsFollowTheReading) {
  for (auto [media_type, kind] : {std::pair{"application/json", KeywordEntryKind::Keyword},
                                  {"application/problem+json", KeywordEntryKind::Keyword},
                                  {"text/plain", KeywordEntryKind::Unsupported},
                                  {"application/xml", KeywordEntryKind::Unsupported},
                                  {"application/*", KeywordEntryKind::Unsupported}}) {
    RefResolver resolver = context(SpecVersion::OpenApi30);
    std::string text = std::string(R"({"name":"f","in":"query","content":{")") + media_type +
                       R"(":{"schema":{"type":"integer","maximum":3}}}})";
    std::expected<Parameter, SpecError> parameter = build_parameter(resolver, parse(text));
    ASSERT_TRUE(parameter.has_value()) << media_type;
    // Both keywords of the one schema must carry the same kind.
    for (std::string_view location : {"/type", "/maximum"}) {
      const KeywordEntry* entry = parameter->keywords.get(location);
      ASSERT_NE(entry, nullptr) << media_type << location;
      EXPECT_EQ(entry->kind, kind) << media_type << location;
    }
  }
}

TEST(BuildParameter, DraftFollowsTheVersion) {
  // Draft 4 ignores the members beside a "$ref"; 2020-12 enters them.
  constexpr std::string_view kParameter =
      R"({"name":"id","in":"query","schema":{"$ref":"#/components/schemas/Id","maxLength":3}})";
  for (SpecVersion version : {SpecVersion::OpenApi30, SpecVersion::OpenApi31}) {
    RefResolver resolver = context(version);
    std::expected<Parameter, SpecError> parameter = build_parameter(resolver, parse(kParameter));
    ASSERT_TRUE(parameter.has_value());
    EXPECT_EQ(parameter->keywords.get("/maxLength") != nullptr, version == SpecVersion::OpenApi31);
  }
}

// Each row is an input build_parameter must refuse, paired with the SpecError it returns.
TEST(BuildParameter, Failures) {
  struct Case {
    SpecVersion version;
    std::string_view parameter;
    SpecError error;
  };
  const SpecVersion v30 = SpecVersion::OpenApi30;
  const SpecVersion v2 = SpecVersion::Swagger2;
  // Builders for the plain MissingField and InvalidValue errors that most rows expect.
  auto missing = [](std::string_view field) { return SpecError{SpecError::MissingField{field}}; };
  auto invalid = [](std::string_view value, std::string_view field) {
    return SpecError{SpecError::InvalidValue{std::string(value), field}};
  };
  // A schema the validator refuses: compared by the schema it names.
  auto untraced = [](std::string_view target) {
    // The validator's error object is left null, as only the target is compared below.
    return SpecError{SpecError::SchemaBuildError{nullptr, std::string(target)}};
  };
  // A query parameter "a" whose schema's "$ref" finds nothing.
  const SpecError missing_schema_target{
      SpecError::HydrationFailed{HydrateError{HydrateError::Kind::TargetNotFound,
                                              "#/components/schemas/Missing", 0, std::nullopt}},
      UntracedSchema{"query parameter a", R"($ref "#/components/schemas/Missing" not followed: )"
                                          "nothing is at its pointer"}};
  // A non-object parameter reports a missing name, and location names are case-sensitive, so Query
  // is invalid. A content map with no media type or more than one reports a missing schema, as
  // does an unknown style with no schema, while a known style on the wrong location is invalid.
  // Swagger 2.0 refuses cookie, multi in a header and a formData schema without type, and reports
  // the non-local $ref though collectionFormat is also bad.
  const Case cases[] = {
      {v30, "[]", missing("name")},
      {v30, "{}", missing("name")},
      {v30, R"({"in":"query","schema":{}})", missing("name")},
      {v30, R"({"name":1,"in":"query"})",
       SpecError{SpecError::InvalidType{"name", JsonType::String}}},
      {v30, R"({"name":"a","schema":{}})", missing("in")},
      {v30, R"({"name":"a","in":true})", SpecError{SpecError::InvalidType{"in", JsonType::String}}},
      {v30, R"({"name":"a","in":"body","schema":{}})", invalid("body", "in")},
      {v30, R"({"name":"a","in":"Query","schema":{}})", invalid("Query", "in")},
      {v30, R"({"name":"a","in":"formData","schema":{}})", invalid("formData", "in")},
      // A "content" of other than one media type describes nothing to read.
      {v30, R"({"name":"a","in":"query","content":{}})", missing("schema")},
      {v30, R"({"name":"a","in":"query","content":[]})", missing("schema")},
      {v30,
       R"({"name":"a","in":"query","content":{"application/json":{"schema":{}},"text/plain":{}}})",
       missing("schema")},
      {v30,
       R"({"name":"a","in":"query","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Missing"}}}})",
       missing_schema_target},
      // One key that holds no media type: no value is read under it.
      {v30, R"({"name":"a","in":"cookie","content":{"json":{"schema":{}}}})",
       SpecError{SpecError::InvalidValue{"json", "content"},
                 UntracedSchema{"cookie parameter a", R"(its key "json" is not a media type)"}}},
      {v30, R"({"name":"a","in":"query","content":{"*/*+json":{"schema":{}}}})",
       SpecError{SpecError::InvalidValue{"*/*+json", "content"},
                 UntracedSchema{"query parameter a",
                                R"(its key "*/*+json" is a range that holds no media type)"}}},
      {v30,
       R"({"name":"a","in":"header","content":{"application/json":{"schema":{"type":"strnig"}}}})",
       untraced("header parameter a")},
      {v30, R"({"name":"a","in":"query","style":"bogus"})", missing("schema")},
      {v30, R"({"name":"a","in":"query","style":"label","schema":{}})", invalid("label", "style")},
      {v30, R"({"name":"a","in":"path","style":"form","schema":{}})", invalid("form", "style")},
      {v30, R"({"name":"a","in":"header","explode":"true","schema":{}})",
       SpecError{SpecError::InvalidType{"explode", JsonType::Boolean}}},
      {v30, R"({"name":"a","in":"query","schema":{"$ref":"#/components/schemas/Missing"}})",
       missing_schema_target},
      {v30, R"({"name":"a","in":"cookie","schema":{"type":"strnig"}})",
       untraced("cookie parameter a")},
      {v2, R"({"name":"a","in":"cookie","type":"string"})", invalid("cookie", "in")},
      {v2, R"({"name":"a","in":"header","type":"array","collectionFormat":"multi"})",
       invalid("multi", "collectionFormat")},
      // Its "type" is all a Swagger 2.0 parameter says of its value.
      {v2, R"({"name":"a","in":"query"})", missing("type")},
      {v2, R"({"name":"a","in":"formData","schema":{"type":"string"}})", missing("type")},
      {v2, R"({"name":"a","in":"body"})", missing("schema")},
      {v2,
       R"({"name":"a","in":"query","type":"array","items":{"$ref":"tags.json#/Tag"},"collectionFormat":"bad"})",
       SpecError{SpecError::HydrationFailed{HydrateError{HydrateError::Kind::NonLocalRef,
                                                         "tags.json#/Tag", 0, std::nullopt}},
                 UntracedSchema{"query parameter a",
                                R"($ref "tags.json#/Tag" not followed: )"
                                "it names another file or document inside a schema"}}},
      {v2, R"({"name":"a","in":"path","type":"strnig"})", untraced("path parameter a")},
  };
  for (const Case& c : cases) {
    RefResolver resolver = context(c.version);
    std::expected<Parameter, SpecError> parameter = build_parameter(resolver, parse(c.parameter));
    ASSERT_FALSE(parameter.has_value()) << c.parameter;
    // A SchemaBuildError is checked only by its target and by having some error attached; every
    // other error must equal the expected one.
    if (const auto* expected = c.error.get<SpecError::SchemaBuildError>()) {
      const auto* built = parameter.error().get<SpecError::SchemaBuildError>();
      ASSERT_NE(built, nullptr) << c.parameter;
      EXPECT_NE(built->error, nullptr) << c.parameter;
      EXPECT_EQ(built->target, expected->target) << c.parameter;
    } else {
      EXPECT_EQ(parameter.error(), c.error) << c.parameter;
    }
  }
}

// Builds one operation from path-level and operation parameters and a template, then checks the
// merged list and the problems in order.
TEST(Parameters, AssemblyOfOneOperation) {
  RefResolver resolver = context(SpecVersion::OpenApi30);
  // The Missing $ref fails and is reported first; X-Trace differs from the operation's x-trace
  // only by case.
  json::Value path_level = parse(R"([
    {"name":"id","in":"path","schema":{"type":"integer"}},
    {"name":"q","in":"query","schema":{}},
    {"$ref":"#/components/parameters/Missing"},
    {"name":"X-Trace","in":"header","schema":{}}])");
  // Against the path level, id replaces the integer id with a string schema in the first slot. The
  // two q entries replace the path-level q in turn, so the last, integer, stays. x-trace is added
  // beside X-Trace, and bad and $ref 7 become problems.
  json::Value operation = parse(R"({"parameters":[
    {"name":"x-trace","in":"header","schema":{}},
    {"$ref":"#/components/parameters/Limit"},
    {"name":"id","in":"path","schema":{"type":"string"}},
    {"name":"bad","in":"body","schema":{}},
    {"name":"rest","in":"query","schema":{}},
    {"name":"q","in":"query","schema":{"type":"boolean"}},
    {"name":"q","in":"query","schema":{"type":"integer"}},
    {"$ref":7}]})");
  // id is already a declared path parameter; rest is declared only in the query, so a path rest is
  // added with a string schema; the empty {} and the repeated id add nothing.
  constexpr std::string_view kTemplate = "/items/{id}/{rest}/{}/{id}";

  std::vector<Parameter> parameters;
  ParameterList list(parameters);
  std::vector<SpecError> problems;
  // Path-level first, then the operation's, then the template's: the order whose replacements the
  // summary checks.
  add_declared_parameters(resolver, list, path_level.items(), problems);
  build_parameters(resolver, list, operation, problems);
  add_template_path_parameters(resolver, list, kTemplate);
  EXPECT_EQ(summaries(parameters),
            "path id explode=0 style=0 {\"type\":\"string\"}\n"
            "query q explode=1 style=0 {\"type\":\"integer\"}\n"
            "header X-Trace explode=0 {}\n"
            "header x-trace explode=0 {}\n"
            "query limit explode=1 style=0 {\"type\":\"integer\"}\n"
            "query rest explode=1 style=0 {}\n"
            "path rest explode=0 style=0 {\"type\":\"string\"}\n");

  std::vector<SpecError> expected = {
      SpecError{SpecError::PointerNotFound{"/components/parameters/Missing"},
                UntracedSchema{"parameter",
                               R"($ref "#/components/parameters/Missing" not )"
                               "followed: nothing is at its pointer",
                               true}},
      SpecError{
          SpecError::InvalidValue{"body", "in"},
          UntracedSchema{"parameter bad",
                         R"(it has "in": "body", a location OpenAPI 3.0 does not know)", true}},
      SpecError{SpecError::RefNotString{"7"},
                UntracedSchema{"parameter", "$ref 7 not followed: it is not a string", true}},
  };
  // Problems keep the order they were met in, each with its third field true.
  EXPECT_EQ(problems, expected);
  // record_build_errors files each problem on the resolver under the template and method; a second
  // call appends, so the GET entry comes last.
  record_build_errors(resolver, http::HttpMethod::PATCH, kTemplate, problems);
  record_build_errors(resolver, http::HttpMethod::GET, "/other", {expected[1]});
  std::vector<BuildProblem> recorded = {
      {std::string(kTemplate), expected[0], http::HttpMethod::PATCH},
      {std::string(kTemplate), expected[1], http::HttpMethod::PATCH},
      {std::string(kTemplate), expected[2], http::HttpMethod::PATCH},
      {"/other", expected[1], http::HttpMethod::GET},
  };
  EXPECT_EQ(resolver.problems(), recorded);
}

// An operation that is an array, has no parameters member, or holds an object there adds no
// parameters and reports no problems.
TEST(Parameters, OperationWithoutParameterArray) {
  RefResolver resolver = context(SpecVersion::OpenApi30);
  for (std::string_view operation : {"[]", "{}", R"({"parameters":{"name":"a"}})"}) {
    std::vector<Parameter> parameters;
    ParameterList list(parameters);
    std::vector<SpecError> problems;
    build_parameters(resolver, list, parse(operation), problems);
    EXPECT_TRUE(parameters.empty()) << operation;
    EXPECT_TRUE(problems.empty()) << operation;
  }
}

TEST(Parameters, TemplateVariables) {
  struct Case {
    std::string_view path_template;
    std::string_view names;  // labels of the implied path parameters
  };
  // Each row lists the implied names. A repeated variable is added once, and an empty {} adds
  // none. An unclosed {b still gives b, and a name runs to the first closing brace, keeping * and
  // {. y and Y are different names.
  const Case cases[] = {
      {"/a/{x}/{y}", "y "}, {"/{z}/{z}", "z "}, {"/a/{}", ""},
      {"/a/{b", "b "},      {"/{a*}", "a* "},   {"/{a{b}/c}", "a{b "},
      {"/{a}{b}", "a b "},  {"", ""},           {"/{x}/{y}/{Y}", "y Y "},
  };
  for (const Case& c : cases) {
    RefResolver resolver = context(SpecVersion::OpenApi30);
    // A declared path parameter covers its variable; a query parameter of the same name does not.
    std::vector<Parameter> parameters;
    ParameterList list(parameters);
    std::vector<SpecError> problems;
    add_declared_parameters(resolver, list,
                            parse(R"([{"name":"x","in":"path","schema":{}},
                                      {"name":"y","in":"query","schema":{}}])")
                                .items(),
                            problems);
    add_template_path_parameters(resolver, list, c.path_template);
    std::string names;
    // The two declared parameters come first, so implied ones start at index 2, each with location
    // path.
    for (std::size_t i = 2; i < parameters.size(); ++i) {
      EXPECT_EQ(parameters[i].location, ParameterLocation::path);
      names += std::string(parameters[i].name) + " ";
    }
    EXPECT_EQ(names, c.names) << c.path_template;
  }

  // Under Swagger 2.0 an implied path parameter gets format 0, a string schema and the swagger2
  // dialect, and records no problem.
  RefResolver swagger = context(SpecVersion::Swagger2);
  std::vector<Parameter> implied;
  ParameterList implied_list(implied);
  add_template_path_parameters(swagger, implied_list, "/pets/{id}");
  EXPECT_EQ(summaries(implied), "path id format=0 {\"type\":\"string\"}\n");
  EXPECT_EQ(implied[0].dialect, ParameterDialect::swagger2);
  EXPECT_TRUE(swagger.problems().empty());
}

// upsert replaces an entry with the same dialect, location and label in its slot and otherwise
// appends. A name differing only in case, another dialect or another location each make a new
// entry, and a body's label is its media type.
TEST(Parameters, UpsertMatchesDialectLocationAndLabel) {
  auto make = [](ParameterDialect dialect, ParameterLocation location, std::string name,
                 std::string media_type) {
    Parameter p;
    p.dialect = dialect;
    p.location = location;
    p.name = std::move(name);
    if (location == ParameterLocation::body) {
      p.fields = BodyParameterFields{.media_type = std::move(media_type)};
    }
    return p;
  };
  using D = ParameterDialect;
  using L = ParameterLocation;
  std::vector<Parameter> list;
  ParameterList parameters(list);
  parameters.upsert(make(D::openapi3, L::body, "", "application/json"));
  parameters.upsert(make(D::openapi3, L::query, "a", ""));
  parameters.upsert(make(D::openapi3, L::header, "a", ""));
  parameters.upsert(make(D::swagger2, L::query, "a", ""));
  parameters.upsert(make(D::openapi3, L::query, "A", ""));
  // Same media type, same label: replaces the first body in place.
  Parameter replacement = make(D::openapi3, L::body, "", "application/json");
  // The replacement's hits show that it took the first slot.
  replacement.hits = 7;
  parameters.upsert(std::move(replacement));
  parameters.upsert(make(D::openapi3, L::body, "", "application/xml"));
  std::string labels;
  for (const Parameter& p : list) {
    labels += std::string(parameter_location_name(p.location)) + ":" + std::string(p.label()) + " ";
  }
  EXPECT_EQ(labels, "body:application/json query:a header:a query:a query:A body:application/xml ");
  EXPECT_EQ(list[0].hits, 7u);
  EXPECT_EQ(list[3].dialect, D::swagger2);

  // A list made over parameters built before finds them.
  ParameterList again(list);
  Parameter update = make(D::openapi3, L::query, "a", "");
  update.hits = 3;
  again.upsert(std::move(update));
  EXPECT_EQ(list.size(), 6u);
  EXPECT_EQ(list[1].hits, 3u);
}

}  // namespace
}  // namespace palomint::openapi
