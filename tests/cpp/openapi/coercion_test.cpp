/*
 * Checks how parameter text becomes JSON values and candidate readings, depending on the types a
 * ParameterCoercion allows and on the style. It covers query candidates, cookie and header values,
 * delimited and path styles, key-value pairs and item typing. word builds a coercion from a type
 * list and a string_wins flag, and schema_of parses schema text. joined prints candidate lists
 * space-separated, so the order of the readings is checked as well as their values. Each test is a
 * table of cases run in a loop or a parameterized suite, with the inputs streamed into the failure
 * message.
 */
#include "openapi/recording/coercion.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "support/case_name.h"

namespace palomint::openapi {
namespace {

using jsonschema::JsonType;
using jsonschema::JsonTypeSet;

constexpr JsonType N = JsonType::Null, B = JsonType::Boolean, I = JsonType::Integer,
                   F = JsonType::Number, S = JsonType::String, A = JsonType::Array,
                   O = JsonType::Object;

// Sets only the type set and string_wins, stored as 1 or 0. Every other field keeps its default.
ParameterCoercion word(std::initializer_list<JsonType> types, bool string_wins = false) {
  ParameterCoercion coercion;
  coercion.types = JsonTypeSet(types);
  coercion.string_wins = string_wins ? 1 : 0;
  return coercion;
}

// Dereferences the read result without a check, so every schema text in these tables must be valid
// JSON.
json::Value schema_of(std::string_view text) {
  return *json::read_json(text);
}

// Candidates joined by single spaces in their order; true, 1 and "1" print as true 1 "1". An empty
// list prints as an empty string.
std::string joined(const CandidateValues& values) {
  std::string out;
  for (const json::Value& value : values) {
    if (!out.empty()) out += ' ';
    out += json::to_json(value);
  }
  return out;
}

TEST(CoerceQueryCandidates, ReadsTextByTypeSet) {
  struct Case {
    std::initializer_list<JsonType> types;
    bool string_wins;
    std::string_view text;
    std::string_view expected;
  };
  // Integers accept a sign and one leading zero, but "0042" stays text. They must fit 64 bits,
  // from -9223372036854775808 up to 18446744073709551615; past either end the text stays a string
  // unless number is also allowed. Numbers print with a fraction or an exponent, and non-finite or
  // overflowing text gives null. Booleans take true, yes, on or 1 and their opposites, in any
  // letter case. Integer plus string gives both readings unless string_wins is set, which leaves
  // only the string.
  const Case cases[] = {
      {{I}, false, "42", "42"},
      {{I}, false, "+42", "42"},
      {{I}, false, "-42", "-42"},
      {{I}, false, "042", "42"},
      {{I}, false, "-0", "0"},
      {{I}, false, "0", "0"},
      {{I}, false, "0042", R"("0042")"},
      {{I}, false, "18446744073709551615", "18446744073709551615"},
      {{I}, false, "18446744073709551616", R"("18446744073709551616")"},
      {{I}, false, "-9223372036854775808", "-9223372036854775808"},
      {{I}, false, "-9223372036854775809", R"("-9223372036854775809")"},
      {{I}, false, "4.5", R"("4.5")"},
      {{I}, false, "+", R"("+")"},
      {{I}, false, "-", R"("-")"},
      {{I}, false, "-+5", R"("-+5")"},
      {{I}, false, "", R"("")"},
      {{F}, false, "4.5", "4.5"},
      {{F}, false, "5", "5.0"},
      {{F}, false, ".5", "0.5"},
      {{F}, false, "-5.", "-5.0"},
      {{F}, false, "1e3", "1000.0"},
      {{F}, false, "0.00001", "0.00001"},
      {{F}, false, "1e-6", "1e-6"},
      {{F}, false, "1.5e-7", "1.5e-7"},
      {{F}, false, "1e15", "1000000000000000.0"},
      {{F}, false, "1e16", "1e+16"},
      {{F}, false, "123450000000000000000", "1.2345e+20"},
      {{F}, false, "0", "0.0"},
      {{F}, false, "-0", "-0.0"},
      {{F}, false, "-12.25", "-12.25"},
      {{I, F}, false, "18446744073709551616", "1.8446744073709552e+19"},
      {{F}, false, "1E+21", "1e+21"},
      {{F}, false, "0.1", "0.1"},
      {{F}, false, "inf", "null"},
      {{F}, false, "-Infinity", "null"},
      {{F}, false, "NaN", "null"},
      {{F}, false, "1e400", "null"},
      {{F}, false, "00.5", R"("00.5")"},
      {{F}, false, "0x10", R"("0x10")"},
      {{F}, false, "1e", R"("1e")"},
      {{F}, false, ".", R"(".")"},
      {{F}, false, "infinit", R"("infinit")"},
      {{B}, false, "TRUE", "true"},
      {{B}, false, "Yes", "true"},
      {{B}, false, "on", "true"},
      {{B}, false, "1", "true"},
      {{B}, false, "Off", "false"},
      {{B}, false, "no", "false"},
      {{B}, false, "0", "false"},
      {{B}, false, "FALSE", "false"},
      {{B}, false, "2", R"("2")"},
      {{B}, false, "", R"("")"},
      {{N}, false, "NULL", "null"},
      {{N}, false, "nil", R"("nil")"},
      {{I, S}, true, "123", R"("123")"},
      {{I, S}, false, "123", R"(123 "123")"},
      {{I, F}, true, "5", "5 5.0"},  // string_wins needs string in the set to block
      {{N, S}, false, "null", R"(null "null")"},
      {{N, S}, false, "x", R"("x")"},
      {{B, I, S}, false, "1", R"(true 1 "1")"},
      {{I, F}, false, "abc", R"("abc")"},
      {{S, A}, false, "a,b", R"("a,b" "a,b")"},  // form, explode 1: no list in one text
  };
  for (const Case& c : cases) {
    CandidateValues out;
    // A stale value goes in first and no expected list contains it, so the call must replace what
    // out held rather than append to it.
    out.push_back(json::Value::string("stale"));
    coerce_query_candidates(c.text, word(c.types, c.string_wins), StyleSettings{}, schema_of("{}"),
                            out);
    EXPECT_EQ(joined(out), c.expected)
        << JsonTypeSet(c.types).to_string() << " " << c.string_wins << " [" << c.text << "]";
  }
}

// Selects which reader a case in the next table goes to.
enum class Where { cookie, header };

TEST(CoerceCookieAndHeader, ListsAndObjectsByLocationAndExplode) {
  struct Case {
    Where where;
    std::initializer_list<JsonType> types;
    std::string_view schema;
    bool explode;
    std::string_view text;
    std::string_view expected;
  };
  // Cookies split on commas only without explode, into a list or into alternating key,value pairs
  // that drop a trailing odd key; with explode the text stays whole. Headers read key=value items
  // with explode and alternating pairs without it. A repeated key keeps its last value and a bare
  // key is dropped. Items are coerced by the items schema, so "1,x,3" gives [1,"x",3], and an
  // empty text still yields one empty item.
  const Case cases[] = {
      {Where::cookie, {A}, "{}", false, "a,b", R"(["a","b"])"},
      {Where::cookie, {A}, "{}", true, "a,b", R"("a,b")"},
      {Where::cookie, {A}, R"({"items":{"type":"integer"}})", false, "1,x,3", R"([1,"x",3])"},
      {Where::cookie, {A}, R"({"items":{"type":"integer"}})", false, "", R"([""])"},
      {Where::cookie, {A}, R"({"items":{"type":"integer"}})", false, "1,", R"([1,""])"},
      {Where::cookie, {O}, "{}", false, "a,1,b", R"({"a":"1"})"},
      {Where::cookie, {O}, "{}", true, "a,1", R"("a,1")"},
      {Where::cookie, {I}, "{}", true, "7", "7"},
      {Where::header, {O}, "{}", true, "role=admin,name=Al", R"({"name":"Al","role":"admin"})"},
      {Where::header, {O}, "{}", false, "role,admin,name,Al", R"({"name":"Al","role":"admin"})"},
      {Where::header, {O}, "{}", true, "a=1,a=2,b", R"({"a":"2"})"},
      {Where::header, {A}, R"({"items":{"type":"integer"}})", true, "1,2", "[1,2]"},
      {Where::header, {A}, R"({"items":{"type":"boolean"}})", false, "yes,off", "[true,false]"},
      // Items never nest: an array of arrays reads its items as text.
      {Where::header, {A}, R"({"items":{"type":"array"}})", false, "a,b", R"(["a","b"])"},
      {Where::header, {S}, "{}", true, "a,b", R"("a,b")"},
  };
  for (const Case& c : cases) {
    json::Value schema = schema_of(c.schema);
    json::Value value = c.where == Where::cookie
                            ? coerce_cookie_value(c.text, word(c.types), c.explode, schema)
                            : coerce_header_value(c.text, word(c.types), c.explode, schema);
    EXPECT_EQ(json::to_json(value), c.expected)
        << (c.where == Where::cookie ? "cookie " : "header ") << c.explode << " [" << c.text << "]";
  }
}

TEST(CoerceCookieCandidates, EveryReadingOfSeveralTypes) {
  struct Case {
    std::initializer_list<JsonType> types;
    bool explode;
    std::string_view text;
    std::string_view expected;
  };
  // With several types, every reading is listed. String plus array gives the whole text and the
  // split list, but explode stops the split, so the string appears twice. "k,v" has no integer
  // reading, which leaves only the object.
  const Case cases[] = {
      {{S, A}, false, "a,b", R"("a,b" ["a","b"])"},
      {{S, A}, true, "a,b", R"("a,b" "a,b")"},
      {{I, O}, false, "k,v", R"({"k":"v"})"},
      {{A}, false, "x", R"(["x"])"},
  };
  for (const Case& c : cases) {
    CandidateValues out;
    coerce_cookie_candidates(c.text, word(c.types), c.explode, schema_of("{}"), out);
    EXPECT_EQ(joined(out), c.expected) << c.text;
  }
}

TEST(CoerceStructured, SplitsByStyle) {
  struct Case {
    ParsingStyle style;
    bool explode;
    bool want_object;
    std::string_view text;
    std::string_view expected;
  };
  // form splits on commas and spaceDelimited on spaces, and the items are typed by the integer
  // schema; explode keeps the text whole. pipeDelimited splits only on "|", so "2,3" stays one
  // item. Asking spaceDelimited for an object still gives a list, and deepObject does not split
  // this text at all.
  const Case cases[] = {
      {ParsingStyle::form, false, false, "1,,x", R"([1,"","x"])"},
      {ParsingStyle::form, false, true, "a,1,b,2", R"({"a":"1","b":"2"})"},
      {ParsingStyle::form, true, false, "1,2", R"("1,2")"},
      {ParsingStyle::spaceDelimited, false, false, "1 2", "[1,2]"},
      {ParsingStyle::spaceDelimited, false, true, "a b", R"(["a","b"])"},
      {ParsingStyle::spaceDelimited, true, false, "1 2", R"("1 2")"},
      {ParsingStyle::pipeDelimited, false, false, "1|2,3", R"([1,"2,3"])"},
      {ParsingStyle::deepObject, false, true, "a,1", R"("a,1")"},
  };
  json::Value schema = schema_of(R"({"type":"array","items":{"type":"integer"}})");
  for (const Case& c : cases) {
    // StyleSettings takes explode as 1 or 0 first, then the style.
    StyleSettings style{static_cast<std::uint8_t>(c.explode ? 1 : 0), c.style};
    EXPECT_EQ(json::to_json(coerce_structured(style, c.text, c.want_object, schema)), c.expected)
        << static_cast<int>(c.style) << " " << c.explode << " [" << c.text << "]";
  }
  // The single reading reaches the same split when the type set admits an array.
  EXPECT_EQ(
      json::to_json(coerce_scalar("3|4", word({A}), {0, ParsingStyle::pipeDelimited}, schema)),
      "[3,4]");
}

// One path-parameter case. The test derives the coercion from this schema through
// coercion_for_schema, so the schema alone decides the types.
struct PathCase {
  PathStyle style;
  bool explode;
  std::string_view schema;
  std::string_view text;
  std::string_view expected;
};

// Names a case by its style number, explode flag, schema text and path text.
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << "style" << static_cast<int>(c.style) << (c.explode ? " explode " : " ") << c.schema << " "
      << c.text;
}

class CoerceScalarPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(CoerceScalarPath, SplitsByPathStyle) {
  const PathCase& c = GetParam();
  json::Value schema = schema_of(c.schema);
  EXPECT_EQ(json::to_json(coerce_scalar_path(c.text, coercion_for_schema(schema), c.explode,
                                             c.style, schema)),
            c.expected);
}

constexpr std::string_view kIntegers = R"({"type":"array","items":{"type":"integer"}})";
constexpr std::string_view kObject = R"({"type":"object"})";

// Label text drops leading dots, so "..1,2" reads like ".1,2", and with explode it splits on dots.
// Matrix text drops the ";name=" prefix; with explode the prefix repeats per item, and a field
// without "=" is ignored. Matrix lists stay strings where the other styles type items as integers.
// A matrix name with no value gives an empty list or object. A type list of array and object reads
// a comma list as the array.
INSTANTIATE_TEST_SUITE_P(
    Styles, CoerceScalarPath,
    ::testing::Values(
        PathCase{PathStyle::simple, false, R"({"type":"integer"})", "5", "5"},
        PathCase{PathStyle::simple, false, kIntegers, "1,2,x", R"([1,2,"x"])"},
        PathCase{PathStyle::simple, true, kIntegers, "1,2", "[1,2]"},
        PathCase{PathStyle::simple, false, kObject, "a,1,b,2", R"({"a":"1","b":"2"})"},
        PathCase{PathStyle::simple, true, kObject, "a=1,b=2", R"({"a":"1","b":"2"})"},
        PathCase{PathStyle::label, false, kIntegers, ".1,2", "[1,2]"},
        PathCase{PathStyle::label, false, kIntegers, "..1,2", "[1,2]"},
        PathCase{PathStyle::label, true, kIntegers, ".1.2", "[1,2]"},
        PathCase{PathStyle::label, true, kObject, ".a=1.b=2", R"({"a":"1","b":"2"})"},
        PathCase{PathStyle::label, false, kObject, ".a,1", R"({"a":"1"})"},
        PathCase{PathStyle::matrix, false, kIntegers, ";id=3,4", R"(["3","4"])"},
        PathCase{PathStyle::matrix, false, kIntegers, ";id", "[]"},
        PathCase{PathStyle::matrix, true, kIntegers, ";id=3;id=4;x", R"(["3","4"])"},
        PathCase{PathStyle::matrix, false, kObject, ";p=a,1,b,2", R"({"a":"1","b":"2"})"},
        PathCase{PathStyle::matrix, false, kObject, ";p", "{}"},
        PathCase{PathStyle::matrix, true, kObject, ";a=1;b=2", R"({"a":"1","b":"2"})"},
        PathCase{PathStyle::simple, false, R"({"type":["array","object"]})", "a,b",
                 R"(["a","b"])"}),
    testing::ReadableName());

TEST(CoerceValueList, ReadsNumbersWhereTheItemsAdmitThem) {
  std::vector<std::string> values{"5", "x"};
  json::Value schema = schema_of(R"({"items":{"type":["integer","string"]}})");
  EXPECT_EQ(json::to_json(coerce_value_list(values, schema)), R"([5,"x"])");
  // The same items in one comma-separated text stay strings.
  EXPECT_EQ(json::to_json(coerce_structured({0, ParsingStyle::form}, "5,x", false, schema)),
            R"(["5","x"])");
  // Lists and objects are never split again.
  EXPECT_EQ(json::to_json(coerce_value_list(
                values, schema_of(R"({"items":{"type":"array","items":{"type":"integer"}}})"))),
            R"(["5","x"])");
  // An empty value list gives an empty array.
  EXPECT_EQ(json::to_json(coerce_value_list({}, schema)), "[]");
}

TEST(ExplodedQueryObject, TakesEachPropertysFirstValue) {
  QueryValues query;
  parse_query_string(query, "a=1&a=2&b=true&c=x&z=9", false);
  json::Value properties =
      schema_of(R"({"a":{"type":"integer"},"b":{"type":"boolean"},"c":{"type":"string"},"d":{}})");
  // Only properties named in the schema are taken, each from its first value: a=1 wins over a=2,
  // and z is skipped. d is absent from the query, so it is left out rather than set to null.
  EXPECT_EQ(json::to_json(exploded_query_object(query, properties)), R"({"a":1,"b":true,"c":"x"})");
  EXPECT_EQ(json::to_json(exploded_query_object(query, schema_of("{}"))), "{}");
}

TEST(KeyValueReaders, PairsAndItems) {
  struct Case {
    std::string_view text;
    char delimiter;  // 0: alternating comma pairs
    std::string_view expected;
  };
  // Delimited items split at their first "=", so "k2=a=b" keeps "a=b" and "=x" has an empty key.
  // An item with no "=" is dropped, and a repeated key keeps its last value. In comma-pair mode a
  // trailing odd key is dropped, and "," gives one empty key with an empty value.
  const Case cases[] = {
      {"=x,k=,k2=a=b", ',', R"({"":"x","k":"","k2":"a=b"})"},
      {"a=1;b=2", ';', R"({"a":"1","b":"2"})"},
      {"a=1,a=2,b", ',', R"({"a":"2"})"},
      {"", ',', "{}"},
      {"plain", ',', "{}"},
      {"", 0, "{}"},
      {"a", 0, "{}"},
      {"a,1,b", 0, R"({"a":"1"})"},
      {"a,1,a,2", 0, R"({"a":"2"})"},
      {",", 0, R"({"":""})"},
  };
  for (const Case& c : cases) {
    json::Value value = c.delimiter == 0 ? parse_comma_pairs_object(c.text)
                                         : parse_key_value_items(c.text, c.delimiter);
    EXPECT_EQ(json::to_json(value), c.expected) << c.text;
  }
}

TEST(ItemTypeInfo, ItemSchemaAndWord) {
  struct Case {
    std::string_view schema;
    std::string_view item_schema;
    std::initializer_list<JsonType> types;
    bool string_wins;
  };
  // The items schema comes back as given. Its coercion keeps only the scalar types in its type
  // list, with string_wins set whenever string is among them. Without usable items, meaning no
  // items key or a schema that is not an object, the item schema is {} and every scalar type is
  // allowed with string preferred. Every item coercion uses form style with explode 1.
  const Case cases[] = {
      {R"({"items":{"type":"integer"}})", R"({"type":"integer"})", {I}, false},
      {R"({"items":{"type":["integer","array","object","string"]}})",
       R"({"type":["integer","array","object","string"]})",
       {I, S},
       true},
      {R"({"items":{"type":"string","pattern":"^\\d+$"}})",
       R"({"pattern":"^\\d+$","type":"string"})",
       {S},
       true},
      {R"({"type":"array"})", "{}", {N, B, I, F, S}, true},
      {R"(["not","a","schema"])", "{}", {N, B, I, F, S}, true},
  };
  for (const Case& c : cases) {
    ItemTypeInfo info = item_type_info(schema_of(c.schema));
    EXPECT_EQ(json::to_json(info.schema), c.item_schema) << c.schema;
    EXPECT_EQ(info.coercion.types, JsonTypeSet(c.types)) << c.schema;
    EXPECT_EQ(info.coercion.string_wins, c.string_wins ? 1 : 0) << c.schema;
    EXPECT_EQ(info.coercion.explode, 1);
    EXPECT_EQ(info.coercion.style, ParsingStyle::form);
  }
}

}  // namespace
}  // namespace palomint::openapi
