/*
 * Tests the builders that turn one parameter's schema into a keyword inventory (a KeywordMap of
 * entries per schema location), a compiled validator and a request-side schema. describe flattens
 * an inventory into sorted one-line entries so whole inventories compare as strings, and the
 * Builder factories fix every argument but the schema so one table can drive many locations and
 * dialects. The tests cover which entries are marked positive or negative per location, validators
 * shared within a ValidatorBuildScope while counts stay per parameter, the recorded style and
 * coercion fields, failures that name the parameter, long $ref chains, the pre-registration
 * helpers and client-managed header names.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "json/reader.h"
#include "openapi/build/parameter_inventories.h"
#include "openapi/recording/keyword_tracer.h"
#include "openapi/schema/parameter_validator.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;
using referencing::Draft;

using testing::parse;

// "location kind requirement" lines in location order: K keyword, L list member,
// A annotation, S schema root, U unsupported; + positive, - negative, = normal.
std::string describe(const KeywordMap& map) {
  // Keys are sorted so the expected strings list locations alphabetically. The root is the empty
  // key, printed as '' so its line stays visible.
  std::vector<std::string> keys = map.collect_map_keys();
  std::sort(keys.begin(), keys.end());
  std::string out;
  for (const std::string& key : keys) {
    const KeywordEntry& e = *map.get(key);
    out += key.empty() ? "''" : key;
    out += ' ';
    // The kind's enum value indexes the letter string, so the legend depends on KeywordEntryKind
    // keeping its declared order.
    out += "KLASU"[static_cast<int>(e.kind)];
    // Annotation entries carry no requirement letter. For the rest, requirement 0, 1 and 2 print
    // as =, + and -.
    if (e.kind != KeywordEntryKind::AnnotationValue) out += "=+-"[e.requirement];
    out += '\n';
  }
  return out;
}

using Builder = std::function<ParameterResult(json::Value)>;

// Path parameter id under Draft 4, built with false and simple style. In RecordFields the bool
// shows up as plain()->serialization.
Builder openapi3_path() {
  return [](json::Value s) {
    return build_openapi3_path_keywords("id", false, PathStyle::simple, std::move(s),
                                        Draft::Draft4);
  };
}
// Draft 4 takes 1.0 for no integer; 2020-12 does.
Builder openapi31_path() {
  return [](json::Value s) {
    return build_openapi3_path_keywords("id", false, PathStyle::simple, std::move(s),
                                        Draft::Draft202012);
  };
}
// Query parameter q built with true and form style, the builder used for container-type and
// failure cases.
Builder openapi3_query() {
  return [](json::Value s) {
    return build_openapi3_query_keywords("q", true, ParsingStyle::form, std::move(s),
                                         Draft::Draft4);
  };
}
// The name is captured by value, so each Builder keeps its own. Only the name decides whether the
// header counts as client-managed in these cases.
Builder openapi3_header(std::string name) {
  return [name](json::Value s) {
    return build_openapi3_header_keywords(name, false, std::move(s), Draft::Draft4);
  };
}
// Swagger 2 header with csv collection format. The name is again the only input that varies
// between cases.
Builder swagger2_header(std::string name) {
  return [name](json::Value s) {
    return build_swagger2_header_keywords(name, CollectionFormat::csv, std::move(s), Draft::Draft4);
  };
}
// Swagger 2 formData parameter f, the location where a file type can appear.
Builder swagger2_form() {
  return [](json::Value s) {
    return build_swagger2_form_keywords("f", CollectionFormat::csv, std::move(s), Draft::Draft4);
  };
}
// form_media_type changes the marks. With kForm, urlencoded and multipart mark the root and
// properties +, while application/xml leaves them = except the binary format. Without a media
// type, a binary string is + and a plain string is =.
Builder swagger2_body(std::optional<std::string_view> form_media_type) {
  return [form_media_type](json::Value s) {
    return build_swagger2_body_keywords("b", "application/json", std::move(s), form_media_type,
                                        Draft::Draft4);
  };
}

TEST(ParameterInventories, EntriesByLocation) {
  // Shared by both openapi3 header cases, so only the header name separates their results.
  constexpr std::string_view kLimited =
      R"({"type":"integer","maximum":5,"enum":[1,2],"default":1})";
  // An object with a binary-format property and a plain string one, used for the three body media
  // type cases.
  constexpr std::string_view kForm =
      R"({"type":"object","properties":{"f":{"type":"string","format":"binary"},"n":{"type":"string"}}})";
  struct Case {
    std::string_view label;
    Builder build;
    std::string_view schema;
    std::string_view entries;
  };
  // Neighbouring rows change one input to show what flips a mark. A path with minLength 1 marks
  // the root and /minLength +, and minLength 2 turns both to =. /type stays + in both. Behind a
  // $ref the mark moves to the referenced schema, and a $ref back to the root registers nothing
  // below /$ref.
  const Case cases[] = {
      {"path minLength 1 is never violated", openapi3_path(), R"({"type":"string","minLength":1})",
       "'' S+\n/minLength K+\n/type K+\n"},
      {"path minLength 2", openapi3_path(), R"({"type":"string","minLength":2})",
       "'' S=\n/minLength K=\n/type K+\n"},
      {"path minLength written 1.0", openapi31_path(), R"({"type":"string","minLength":1.0})",
       "'' S=\n/minLength K=\n/type K+\n"},
      {"path minLength 1 in 2020-12", openapi31_path(), R"({"type":"string","minLength":1})",
       "'' S+\n/minLength K+\n/type K+\n"},
      {"path minLength behind a reference", openapi3_path(),
       R"({"$ref":"#/components/schemas/Id","components":{"schemas":{"Id":{"type":"string","minLength":1}}}})",
       "'' S=\n/$ref K=\n/components/schemas/Id S+\n/components/schemas/Id/minLength K+\n"
       "/components/schemas/Id/type K+\n"},
      {"path reference back to the root", openapi3_path(), R"({"$ref":"#","minLength":1})",
       "'' S=\n/$ref K=\n"},
      {"query text array with one item", openapi3_query(),
       R"({"type":["string","array"],"minItems":1})",
       "'' S+\n/minItems K+\n/type K+\n/type/0 L+\n/type/1 L+\n"},
      {"query object ignores minItems", openapi3_query(), R"({"type":"object","minItems":1})",
       "'' S=\n/minItems K=\n/type K+\n"},
      {"query without container type", openapi3_query(), R"({"type":"integer","minItems":1})",
       "'' S=\n/minItems K=\n/type K=\n"},
      {"client-managed header", openapi3_header("Content-Length"), kLimited,
       "'' S+\n/default A\n/enum K+\n/enum/0 L+\n/enum/1 L+\n/maximum K+\n/type K+\n"},
      {"header named like a managed one", openapi3_header("x-host"), kLimited,
       "'' S=\n/default A\n/enum K=\n/enum/0 L+\n/enum/1 L+\n/maximum K=\n/type K=\n"},
      {"managed header keeps what can never pass", swagger2_header("HOST"), R"({"not":{}})",
       "'' S-\n/not K-\n"},
      {"formData file", swagger2_form(), R"({"type":"file"})", "'' S+\n/type K+\n"},
      {"formData file with more members", swagger2_form(), R"({"type":"file","description":"d"})",
       "'' S=\n/type K=\n"},
      {"formData text", swagger2_form(), R"({"type":"string","maxLength":3})",
       "'' S=\n/maxLength K=\n/type K+\n"},
      {"body without form media type", swagger2_body(std::nullopt),
       R"({"type":"string","format":"binary"})", "'' S+\n/format K+\n/type K+\n"},
      {"body without form media type, text schema", swagger2_body(std::nullopt),
       R"({"type":"string"})", "'' S=\n/type K=\n"},
      {"body in plain text", swagger2_body("text/plain"), R"({"type":"string"})",
       "'' S+\n/type K+\n"},
      {"urlencoded body", swagger2_body("application/x-www-form-urlencoded"), kForm,
       "'' S+\n/properties K+\n/properties/f S+\n/properties/f/format K+\n"
       "/properties/f/type K+\n/properties/n S+\n/properties/n/type K+\n/type K+\n"},
      {"multipart body", swagger2_body("multipart/form-data"), kForm,
       "'' S+\n/properties K+\n/properties/f S+\n/properties/f/format K+\n"
       "/properties/f/type K+\n/properties/n S+\n/properties/n/type K+\n/type K+\n"},
      {"body of another media type", swagger2_body("application/xml"), kForm,
       "'' S=\n/properties K=\n/properties/f S=\n/properties/f/format K+\n"
       "/properties/f/type K=\n/properties/n S=\n/properties/n/type K=\n/type K=\n"},
  };
  // The first pass runs outside any ValidatorBuildScope, so every case is built on its own.
  for (const Case& c : cases) {
    ParameterResult parameter = c.build(parse(c.schema));
    ASSERT_TRUE(parameter.has_value()) << c.label;
    EXPECT_EQ(describe(parameter->keywords), c.entries) << c.label;
    // No built inventory starts complete, whatever its marks.
    EXPECT_FALSE(parameter->keywords.complete) << c.label;
  }
  // In one model build a repeated schema is built once: each case still gets its own
  // entries, the second time too, though some schemas are equal in value (1 and 1.0) or
  // shared by headers that are managed and one that is not.
  const ValidatorBuildScope build;
  // The second round builds every schema again while results from the first exist in the same
  // scope. Any marks that carried over from an equal schema built earlier would mismatch here.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      ParameterResult parameter = c.build(parse(c.schema));
      ASSERT_TRUE(parameter.has_value()) << c.label;
      EXPECT_EQ(describe(parameter->keywords), c.entries) << c.label << " round " << round;
    }
  }
}

TEST(ParameterInventories, ParametersSharingASchemaCountApart) {
  // Both query parameters below share one schema in one scope, so they share a validator while
  // each keeps its own KeywordMap and counts.
  const ValidatorBuildScope build;
  constexpr std::string_view kSchema = R"({"type":"string","minLength":2,"xml":{"name":"x"}})";
  ParameterResult first = openapi3_query()(parse(kSchema));
  ParameterResult second =
      build_openapi3_query_keywords("r", false, ParsingStyle::form, parse(kSchema), Draft::Draft4);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // Equal pointers show the validator was built once and handed to both.
  EXPECT_EQ(first->validator, second->validator);
  EXPECT_EQ(second->name, "r");
  // Built with false, so serialization reads 0.
  EXPECT_EQ(second->plain()->serialization, 0);
  // The stored schema loses its xml member and prints with keys sorted.
  EXPECT_EQ(json::to_json(second->schema), R"({"minLength":2,"type":"string"})");

  // completed_at and journal are written by each trace call and reused across both.
  double completed_at = 0.0;
  RecordJournal journal;
  // "a" is one character, below minLength 2: one invalid count lands on the first parameter only.
  EXPECT_TRUE(trace_tracked_value(first->validator.get(), first->keywords, parse(R"("a")"), 10.0,
                                  completed_at, journal));
  EXPECT_EQ(first->keywords.get("/minLength")->invalid, 1u);
  EXPECT_EQ(second->keywords.get("/minLength")->invalid, 0u);
  // "ab" meets minLength 2, so only the second parameter gets a valid count. The first stays at 0.
  EXPECT_TRUE(trace_tracked_value(second->validator.get(), second->keywords, parse(R"("ab")"), 20.0,
                                  completed_at, journal));
  EXPECT_EQ(first->keywords.get("/minLength")->valid, 0u);
  EXPECT_EQ(second->keywords.get("/minLength")->valid, 1u);
  EXPECT_EQ(second->keywords.get("/minLength")->first_covered, 0.0);

  // A parameter built after others were traced starts untouched, its trace memo empty.
  ParameterResult third = openapi3_query()(parse(kSchema));
  ASSERT_TRUE(third.has_value());
  // The first parameter's memo was filled by its trace. The third, built from the same schema in
  // the same scope, starts with none.
  EXPECT_NE(first->keywords.trace_memo, nullptr);
  EXPECT_EQ(third->keywords.trace_memo, nullptr);
  // The same marks as a fresh query build with minLength 2: root and /minLength normal, /type
  // positive.
  EXPECT_EQ(describe(third->keywords), "'' S=\n/minLength K=\n/type K+\n");
  // Every slot, not only /minLength, has zero counts.
  for (std::size_t slot = 0; slot < third->keywords.size(); ++slot) {
    const KeywordEntry& entry = third->keywords.entry_at(slot);
    EXPECT_EQ(entry.valid + entry.invalid + entry.not_applicable, 0u) << slot;
  }

  // A schema that does not compile names each parameter built from it.
  for (std::string_view name : {"h1", "h2"}) {
    // Both headers fail on the same misspelled type in one scope, and each error still names its
    // own header.
    ParameterResult failed = openapi3_header(std::string(name))(parse(R"({"type":"strnig"})"));
    ASSERT_FALSE(failed.has_value()) << name;
    const auto* untraced = failed.error().get<SpecError::SchemaBuildError>();
    ASSERT_NE(untraced, nullptr) << name;
    EXPECT_EQ(untraced->target, fmt::format("header parameter {}", name));
  }
}

TEST(ParameterInventories, RecordFields) {
  struct Case {
    std::string_view label;
    ParameterResult parameter;
    ParameterDialect dialect;
    ParameterLocation location;
    std::uint8_t serialization;
    std::optional<std::uint8_t> style;
    ParameterCoercion coercion;
    std::string_view schema;
  };
  // Expected for the cookie schema true and the formData file schema, neither of which gives one
  // JSON type.
  const JsonTypeSet all = JsonTypeSet::from_bits(127);
  // Each case checks what a builder records beside the inventory. The first path, built with true
  // and matrix, reads serialization 1 and style 2. The pipes formData reads 3, and the multi query
  // reads 4.
  Case cases[] = {
      {"openapi3 path",
       build_openapi3_path_keywords("id", true, PathStyle::matrix, parse(R"({"type":"integer"})"),
                                    Draft::Draft4),
       ParameterDialect::openapi3, ParameterLocation::path, 1, 2,
       ParameterCoercion{0, 1, ParsingStyle::form, {JsonType::Integer}}, R"({"type":"integer"})"},
      {"openapi3 query",
       build_openapi3_query_keywords("q", false, ParsingStyle::pipeDelimited,
                                     parse(R"({"enum":["1","2"]})"), Draft::Draft4),
       ParameterDialect::openapi3, ParameterLocation::query, 0, 2,
       ParameterCoercion{1, 1, ParsingStyle::form, {JsonType::String}}, R"({"enum":["1","2"]})"},
      {"openapi3 cookie",
       build_openapi3_cookie_keywords("c", true, parse("true"), Draft::Draft202012),
       ParameterDialect::openapi3, ParameterLocation::cookie, 1, std::nullopt,
       ParameterCoercion{0, 1, ParsingStyle::form, all}, "true"},
      {"swagger2 query",
       build_swagger2_query_keywords("q", CollectionFormat::multi, parse(R"({"type":"array"})"),
                                     Draft::Draft4),
       ParameterDialect::swagger2, ParameterLocation::query, 4, std::nullopt,
       ParameterCoercion{0, 1, ParsingStyle::form, {JsonType::Array}}, R"({"type":"array"})"},
      {"swagger2 formData file",
       build_swagger2_form_keywords("f", CollectionFormat::pipes, parse(R"({"type":"file"})"),
                                    Draft::Draft4),
       ParameterDialect::swagger2, ParameterLocation::form_data, 3, std::nullopt,
       ParameterCoercion{0, 1, ParsingStyle::form, all}, R"({"type":"file"})"},
      {"request side drops xml and read-only properties",
       build_openapi3_header_keywords(
           "h", false, parse(R"({"type":"object","xml":{"name":"H"},"required":["id","n"],
                     "properties":{"id":{"type":"integer","readOnly":true},"n":{"type":"string"}}})"),
           Draft::Draft4),
       ParameterDialect::openapi3, ParameterLocation::header, 0, std::nullopt,
       ParameterCoercion{0, 1, ParsingStyle::form, {JsonType::Object}},
       R"({"properties":{"n":{"type":"string"}},"required":["n"],"type":"object"})"},
  };
  for (Case& c : cases) {
    ASSERT_TRUE(c.parameter.has_value()) << c.label;
    const Parameter& p = *c.parameter;
    EXPECT_EQ(p.dialect, c.dialect) << c.label;
    EXPECT_EQ(p.location, c.location) << c.label;
    // A freshly built parameter has no hits and completed_at 0.0.
    EXPECT_EQ(p.hits, 0u) << c.label;
    EXPECT_EQ(p.completed_at, 0.0) << c.label;
    // Every builder here records a plain part, unlike the Swagger 2 body tested next.
    ASSERT_NE(p.plain(), nullptr) << c.label;
    EXPECT_EQ(p.plain()->serialization, c.serialization) << c.label;
    EXPECT_EQ(p.plain()->style, c.style) << c.label;
    EXPECT_EQ(p.plain()->coercion, c.coercion) << c.label;
    // In the header case the schema loses xml, the readOnly property id and id from required,
    // leaving only n required.
    EXPECT_EQ(json::to_json(p.schema), c.schema) << c.label;
  }
}

// A Swagger 2 body records no plain part: plain() is null and explode() empty. body() carries one
// coercion per declared property.
TEST(ParameterInventories, Swagger2BodyRecord) {
  ParameterResult parameter = build_swagger2_body_keywords(
      "pet", "application/xml", parse(R"({"type":"object","xml":{"name":"Pet"},
                "properties":{"id":{"type":"integer","xml":{"attribute":true}},"tags":{"type":"array"}}})"),
      std::nullopt, Draft::Draft4);
  ASSERT_TRUE(parameter.has_value());
  EXPECT_EQ(parameter->dialect, ParameterDialect::swagger2);
  EXPECT_EQ(parameter->location, ParameterLocation::body);
  EXPECT_EQ(parameter->name, "pet");
  // label() gives the media type the body was built with.
  EXPECT_EQ(parameter->label(), "application/xml");
  EXPECT_EQ(parameter->plain(), nullptr);
  EXPECT_FALSE(parameter->explode().has_value());
  // xml is removed at every depth, including the property-level attribute on id.
  EXPECT_EQ(json::to_json(parameter->schema),
            R"({"properties":{"id":{"type":"integer"},"tags":{"type":"array"}},"type":"object"})");
  // No inventory key names an xml location, so the stripped schema is the one the entries are
  // built from.
  for (const std::string& key : parameter->keywords.collect_map_keys()) {
    EXPECT_EQ(key.find("xml"), std::string::npos) << key;
  }
  const PropertyCoercions& coercions = parameter->body()->property_coercions;
  ASSERT_EQ(coercions.size(), 2u);
  // Each property's coercion types come from its declared type.
  EXPECT_EQ(coercions.at("id").types, JsonTypeSet{JsonType::Integer});
  EXPECT_EQ(coercions.at("tags").types, JsonTypeSet{JsonType::Array});
}

TEST(ParameterInventories, Failures) {
  struct Case {
    std::string_view label;
    Builder build;
    std::string_view schema;
    std::string_view target;
  };
  // The validator refuses every one of these first: the parameter is named, not counted.
  const Case cases[] = {
      {"unknown type name", openapi3_query(), R"({"type":"strnig"})", "query parameter q"},
      {"type of the wrong kind", openapi3_header("h"), R"({"type":5})", "header parameter h"},
      {"reference the schema does not hold", openapi3_path(), R"({"$ref":"#/definitions/Id"})",
       "path parameter id"},
      {"body reference the schema does not hold", swagger2_body("multipart/form-data"),
       R"({"properties":{"a":{"$ref":"#/x"}}})", "body parameter b"},
      {"nullable not a boolean", openapi3_query(), R"({"type":"string","nullable":"false"})",
       "query parameter q"},
      {"negative minLength", openapi3_path(), R"({"type":"string","minLength":-1})",
       "path parameter id"},
  };
  // Each failure carries the underlying build error and a target of the form "<location> parameter
  // <name>".
  for (const Case& c : cases) {
    ParameterResult parameter = c.build(parse(c.schema));
    ASSERT_FALSE(parameter.has_value()) << c.label;
    // get returns null when the error is of another kind, so a wrong kind stops the case here.
    const auto* untraced = parameter.error().get<SpecError::SchemaBuildError>();
    ASSERT_NE(untraced, nullptr) << c.label;
    EXPECT_NE(untraced->error, nullptr) << c.label;
    EXPECT_EQ(untraced->target, c.target) << c.label;
  }
}

TEST(ParameterInventories, LongReferenceChainsAreEnteredWithoutDeepRecursion) {
  // Builds a chain of 601 schemas under d: the root refers to #/d/0, each #/d/i refers to #/d/i+1,
  // and #/d/600 holds the type.
  std::string text = R"({"$ref":"#/d/0","d":{)";
  for (int i = 0; i < 600; ++i) {
    text += "\"" + std::to_string(i) + "\":{\"$ref\":\"#/d/" + std::to_string(i + 1) + "\"},";
  }
  text += R"("600":{"type":"string"}}})";
  const json::Value schema = parse(text);
  KeywordMap map;
  VisitedTargets visited;
  // Mapping reports no error and walks the whole chain, leaving entries down to the last $ref and
  // the final type.
  ASSERT_FALSE(build_keyword_map(schema, schema, 0, visited, "", map).has_value());
  EXPECT_NE(map.get("/d/599/$ref"), nullptr);
  EXPECT_NE(map.get("/d/600/type"), nullptr);
  // The validator refuses so long a chain: the parameter is left out, named.
  ParameterResult parameter = openapi3_query()(schema);
  ASSERT_FALSE(parameter.has_value());
  // The map alone can be built, but the full parameter build fails with a schema build error.
  EXPECT_EQ(parameter.error().kind(), SpecError::Kind::SchemaBuildError);
}

// Runs the two pre-registration helpers alone on each schema, each into its own empty map.
TEST(ParameterInventories, PreRegistrationSteps) {
  struct Case {
    std::string_view schema;
    std::string_view min_length;  // entries of register_path_min_length_entry
    std::string_view container;   // entries of register_container_type_entries
  };
  // The first row registers both minLength 1 and an array minItems 1. Nothing is registered for
  // minLength behind a loop from A to B and back, a target that is not an object, a missing
  // target, a negative minLength, a root that is an array, or a type given as an object. The
  // reference written with a double # still reaches B's minLength. A type list with no array
  // member gives only /type.
  const Case cases[] = {
      {R"({"minLength":1,"type":"array","minItems":1})", "/minLength K+\n",
       "/minItems K+\n/type K+\n"},
      {R"({"$ref":"#/d/A","d":{"A":{"$ref":"##/d/B"},"B":{"minLength":1}}})", "/d/B/minLength K+\n",
       ""},
      {R"({"$ref":"#/d/A","d":{"A":{"$ref":"#/d/B"},"B":{"$ref":"#/d/A","minLength":1}}})", "", ""},
      {R"({"$ref":"#/d/A","d":{"A":"text"},"minLength":1})", "", ""},
      {R"({"$ref":"#/missing","minLength":1})", "", ""},
      {R"({"minLength":-1,"type":["integer","object"],"minItems":1})", "", "/type K+\n"},
      {R"({"type":[1,"array"],"minItems":2})", "", "/type K+\n"},
      {R"({"type":{"array":true},"minItems":1})", "", ""},
      {R"(["minLength",1])", "", ""},
  };
  for (const Case& c : cases) {
    json::Value schema = parse(c.schema);
    KeywordMap min_length;
    register_path_min_length_entry(schema, min_length);
    EXPECT_EQ(describe(min_length), c.min_length) << c.schema;
    KeywordMap container;
    register_container_type_entries(schema, container);
    EXPECT_EQ(describe(container), c.container) << c.schema;
  }
}

TEST(ParameterInventories, ClientManagedHeaderNames) {
  // Matching ignores letter case, so host, Host and CONTENT-LENGTH all count as managed.
  for (std::string_view name : {"host", "Host", "CONTENT-LENGTH", "Transfer-Encoding"}) {
    EXPECT_TRUE(is_client_managed_header(name)) << name;
  }
  // Names that only contain a managed one, like x-host or hosts, do not match, nor does a leading
  // space or an underscore in place of the dash, nor the empty name.
  for (std::string_view name : {"x-host", "hosts", " host", "content_length", "", "accept"}) {
    EXPECT_FALSE(is_client_managed_header(name)) << name;
  }
}

}  // namespace
}  // namespace palomint::openapi
