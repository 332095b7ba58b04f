/*
 * Table-driven tests of how a parameter's value is read from a recorded request and turned into
 * candidate JSON values. Each row builds a Parameter from a location, name, schema and settings,
 * and an Interaction from a URL, headers and body. It then parses the query, may push a path
 * capture, and calls parameter_candidates, comparing the candidates joined by spaces with the
 * expected text, where "-" marks a skip. A second table reads Swagger 2.0 parameters by collection
 * format, including form and multipart bodies. A last test checks how read_parameter credits the
 * "/type" keyword of a file field.
 */
#include "openapi/recording/parameter_values.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "json/value.h"
#include "openapi/build/parameter_inventories.h"
#include "support/case_name.h"
#include "support/json_text.h"

namespace palomint::openapi {
namespace {

using testing::parse;

// The candidates as JSON texts joined by " ".
std::string joined(const CandidateValues& candidates) {
  // Puts a single space only between values, so one candidate prints bare and 42 with "42" prints
  // as 42 "42"; both tests call this only when a value was found and print "-" otherwise.
  std::string out;
  for (const json::Value& value : candidates) {
    if (!out.empty()) out += ' ';
    out += json::to_json(value);
  }
  return out;
}

// One row of the first table: a parameter's location, name, schema and settings, the request parts
// it reads from, and the candidates it should yield in order.
struct ValueCase {
  ParameterLocation location;
  std::string_view name;
  std::string_view schema;
  // Stored as 0 or 1 in the parameter's second field; the cookie rows show it matters there too,
  // since b=1,2 unexploded gives [1,2] and exploded gives the string "1,2".
  bool explode;
  std::optional<std::uint8_t> style;  // PathStyle or ParsingStyle code
  std::string_view url;               // path and query after http://h
  std::string_view cookie;            // the Cookie header, when not empty
  std::string_view captured;          // the path capture of `name`, when not empty
  std::string_view expected;          // candidates joined by " "; "-" when skipped
};

// GoogleTest prints a failing row through this overload; the cookie and capture follow each other
// with no separator, and schema, style and expected text are left out.
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << parameter_location_name(c.location) << " " << c.name << " " << c.url << " " << c.cookie
      << c.captured;
}

// Fixture that only carries the ValueCase parameter; it holds no state of its own.
class ParameterCandidates : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ParameterCandidates, ReadsTheValueByLocation) {
  const ValueCase& c = GetParam();
  Parameter parameter;
  parameter.location = c.location;
  parameter.name = std::string(c.name);
  parameter.schema = parse(c.schema);
  // coercion_for_schema takes the conversions from the schema; the type-list rows expect one
  // candidate per allowed type, in order, as ["boolean","integer"] with n=1 giving true 1.
  parameter.fields = PlainParameterFields{coercion_for_schema(parameter.schema),
                                          static_cast<std::uint8_t>(c.explode ? 1 : 0), c.style};
  http::HeaderMap headers;
  // Only rows that name a cookie get a Cookie header, so the last cookie row reads a request with
  // none and expects "-".
  if (!c.cookie.empty()) headers.insert("Cookie", std::string(c.cookie));
  // Every request carries X-Count: 5. The row naming x-count finds it and the row naming X-Missing
  // does not, while the cookie row naming Lang does not find lang=en.
  headers.insert("X-Count", "5");
  auto interaction = Interaction::create(http::HttpMethod::GET, fmt::format("http://h{}", c.url),
                                         std::nullopt, std::move(headers));
  // A URL the parser refuses stops this row before any reading.
  ASSERT_TRUE(interaction.has_value());
  QueryValues query;
  parse_query_string(query, interaction->url, true);
  Captures captures;
  // Path rows push the raw capture under the parameter's name and it is decoded on reading, so
  // a%2Fb is expected as "a/b", while %FF and a path row with no capture are expected to be
  // skipped.
  if (!c.captured.empty()) captures.push(c.name, c.captured);
  CandidateValues candidates;
  bool found =
      parameter_candidates(PathCaptures{&captures}, *interaction, query, parameter, candidates);
  EXPECT_EQ(found ? joined(candidates) : "-", c.expected);
  // A found parameter must have at least one candidate, and a skipped one must leave the list
  // empty.
  EXPECT_EQ(found, !candidates.empty());
}

// One-letter aliases keep each row of the table on a line or two.
constexpr auto P = ParameterLocation::path, Q = ParameterLocation::query,
               H = ParameterLocation::header, C = ParameterLocation::cookie;
constexpr std::string_view kInt = R"({"type":"integer"})";
// With this schema a repeated id is kept whole when exploded, so id=1&id=2 gives [1,2], and a
// comma list is split when not, so id=1,2 gives [1,2]; with the scalar kInt only the first repeat,
// 1, is kept.
constexpr std::string_view kInts = R"({"type":"array","items":{"type":"integer"}})";
// With this array schema the bracket rows show expand[] appending in order, numbered brackets
// ordering by index rather than by place in the URL, and a named bracket building an object
// instead of a list.
constexpr std::string_view kStrings = R"({"type":"array","items":{"type":"string"}})";
// Either an object of gte/lt bounds or an integer. In the rows a plain created value wins over
// bracketed ones in either order, and an empty or bare created gives "". Repeats give the first
// plain value, or a list under one bracket, and created.gte, createdx and Created never match.
constexpr std::string_view kRange =
    R"({"anyOf":[{"type":"object","properties":{"gte":{"type":"integer"},"lt":{"type":"integer"}}},{"type":"integer"}]})";

// Rows beyond the comments: a filter object with style 3 gathers its bracketed fields and lists
// repeats. An object f with style 0 takes its properties from top-level fields or from f.a, and is
// skipped when none is present. Path style 1 reads .1,2 and style 2 reads ;id=1;id=2. The cookie
// header is split on semicolons, with spaces trimmed and a bare flag passed over.
INSTANTIATE_TEST_SUITE_P(
    Locations, ParameterCandidates,
    ::testing::Values(
        // A missing value is skipped, required or not.
        ValueCase{Q, "id", kInt, false, 0, "/x?other=1", "", "", "-"},
        ValueCase{Q, "id", kInt, false, 0, "/x?id=1&id=2", "", "", "1"},
        ValueCase{Q, "id", kInts, true, 0, "/x?id=1&id=2", "", "", "[1,2]"},
        ValueCase{Q, "id", kInts, false, 0, "/x?id=1,2", "", "", "[1,2]"},
        ValueCase{Q, "n", R"({"type":["integer","string"]})", false, 0, "/x?n=5", "", "",
                  R"(5 "5")"},
        ValueCase{Q, "n", R"({"type":["boolean","integer"]})", false, 0, "/x?n=1", "", "",
                  "true 1"},
        ValueCase{Q, "filter", R"({"type":"object"})", true, 3,
                  "/x?filter[color]=red&filter[size]=1&filter[size]=2", "", "",
                  R"({"color":"red","size":[true,2]})"},
        // A plain field named as the parameter is its value, as in a form body: the
        // non-object branch of a range reads it, and bracketed fields beside it are no part.
        ValueCase{Q, "filter", R"({"type":"object"})", true, 3, "/x?filter=1", "", "", R"("1")"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created=1700000000", "", "", "1700000000"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created[gte]=5&created=7&created[lt]=9", "",
                  "", "7"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created=7&created[gte]=5", "", "", "7"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created[gte]=5&created[lt]=", "", "",
                  R"({"gte":5,"lt":""})"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created=", "", "", R"("")"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created&created[gte]=5", "", "", R"("")"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created=1&created=2", "", "", "1"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created[gte]=1&created[gte]=2", "", "",
                  R"({"gte":[1,2]})"},
        ValueCase{Q, "created", kRange, true, 3, "/x?created.gte=1&createdx=2&Created=3", "", "",
                  "-"},
        // deepObject reads its brackets as form bodies do: lists, nesting, and the member
        // schemas applicators and additionalProperties give.
        ValueCase{Q, "expand", kStrings, true, 3, "/x?expand[]=sources&expand[]=5", "", "",
                  R"(["sources","5"])"},
        ValueCase{Q, "expand", kStrings, true, 3, "/x?expand[1]=b&expand[0]=a", "", "",
                  R"(["a","b"])"},
        ValueCase{Q, "expand", kStrings, true, 3, "/x?expand[x]=a", "", "", R"({"x":"a"})"},
        ValueCase{Q, "f", R"({"anyOf":[{"type":"object","properties":{"z":{"type":"string"}}}]})",
                  true, 3, "/x?f[z]=01", "", "", R"({"z":"01"})"},
        ValueCase{Q, "f", R"({"type":"object","additionalProperties":{"type":"string"}})", true, 3,
                  "/x?f[k]=1&f[a][b]=1", "", "", R"({"a":{"b":true},"k":"1"})"},
        ValueCase{Q, "f", R"({"type":"object","properties":{"a":{"type":"integer"}}})", true, 0,
                  "/x?a=3&b=4", "", "", R"({"a":3})"},
        ValueCase{Q, "f", R"({"type":"object","properties":{"a":{"type":"integer"}}})", true, 0,
                  "/x?f.a=3", "", "", R"({"a":3})"},
        ValueCase{Q, "f", R"({"type":"object","properties":{"a":{"type":"integer"}}})", true, 0,
                  "/x?b=3", "", "", "-"},
        ValueCase{P, "id", R"({"type":"string"})", false, 0, "/a%2Fb", "", "a%2Fb", R"("a/b")"},
        ValueCase{P, "id", R"({"type":"string"})", false, 0, "/%FF", "", "%FF", "-"},
        ValueCase{P, "id", kInts, false, 1, "/.1,2", "", ".1,2", "[1,2]"},
        ValueCase{P, "id", kInts, true, 2, "/;id=1;id=2", "", ";id=1;id=2", R"(["1","2"])"},
        ValueCase{P, "id", kInt, false, 0, "/x", "", "", "-"},
        ValueCase{H, "x-count", kInt, false, std::nullopt, "/x", "", "", "5"},
        ValueCase{H, "X-Missing", kInt, false, std::nullopt, "/x", "", "", "-"},
        ValueCase{C, "lang", R"({"type":"string"})", false, std::nullopt, "/x",
                  "a=1; flag; lang = en ;b=2", "", R"("en")"},
        ValueCase{C, "Lang", R"({"type":"string"})", false, std::nullopt, "/x", "lang=en", "", "-"},
        ValueCase{C, "b", kInts, false, std::nullopt, "/x", "b=1,2", "", "[1,2]"},
        ValueCase{C, "b", kInts, true, std::nullopt, "/x", "b=1,2", "", R"("1,2")"},
        ValueCase{C, "lang", R"({"type":"string"})", false, std::nullopt, "/x", "", "", "-"}),
    testing::ReadableName());

// One row of the Swagger 2.0 table; the parameter is always named "a" and its collection format
// stands where the first table puts explode.
struct SwaggerCase {
  ParameterLocation location;
  std::string_view schema;
  CollectionFormat format;
  std::string_view url;           // path and query after http://h
  std::string_view content_type;  // with `body`, when not empty
  std::string_view body;
  std::string_view captured;  // the path capture of "a", when not empty
  std::string_view expected;  // candidates joined by " "; "-" when skipped
};

// Prints the collection format as a number by casting it, and appends body and capture with no
// separator.
void PrintTo(const SwaggerCase& c, std::ostream* os) {
  *os << parameter_location_name(c.location) << " " << c.schema << " " << static_cast<int>(c.format)
      << " " << c.url << " " << c.body << c.captured;
}

// Fixture that only carries the SwaggerCase parameter.
class Swagger2Candidates : public ::testing::TestWithParam<SwaggerCase> {};

// Every case reads the parameter named "a".
TEST_P(Swagger2Candidates, ReadsTheValueByCollectionFormat) {
  const SwaggerCase& c = GetParam();
  Parameter parameter;
  // Marks the parameter as Swagger 2.0, the dialect these rows read by collection format.
  parameter.dialect = ParameterDialect::swagger2;
  parameter.location = c.location;
  parameter.name = "a";
  parameter.schema = parse(c.schema);
  ParameterCoercion coercion = coercion_for_schema(parameter.schema);
  // A schema holding an x-prefer-string key sets string_wins, and its row expects only "42" where
  // the same type list without it gives 42 "42".
  if (parameter.schema.find("x-prefer-string") != nullptr) coercion.string_wins = 1;
  // The format goes into the slot the first test uses for explode, and no style is given.
  parameter.fields =
      PlainParameterFields{coercion, static_cast<std::uint8_t>(c.format), std::nullopt};
  http::HeaderMap headers;
  if (!c.content_type.empty()) headers.insert("Content-Type", std::string(c.content_type));
  // Every request carries A: 1|2, which the header row with pipes expects as [1,2].
  headers.insert("A", "1|2");
  std::optional<std::string> body;
  // An empty body stays absent, so the last row sends neither body nor Content-Type and is
  // skipped.
  if (!c.body.empty()) body = std::string(c.body);
  // POST so the form and multipart rows can carry a body.
  auto interaction = Interaction::create(http::HttpMethod::POST, fmt::format("http://h{}", c.url),
                                         std::move(body), std::move(headers));
  ASSERT_TRUE(interaction.has_value());
  QueryValues query;
  parse_query_string(query, interaction->url, false);
  Captures captures;
  // Captures go under "a" and are decoded on reading: a+b stays "a+b", while a%2Fb becomes "a/b".
  if (!c.captured.empty()) captures.push("a", c.captured);
  CandidateValues candidates;
  bool found =
      parameter_candidates(PathCaptures{&captures}, *interaction, query, parameter, candidates);
  // Unlike the first test, this checks only the joined text, not that a found value has
  // candidates.
  EXPECT_EQ(found ? joined(candidates) : "-", c.expected);
}

constexpr auto F = ParameterLocation::form_data;
constexpr auto csv = CollectionFormat::csv, multi = CollectionFormat::multi;
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kIntOrString = R"({"type":["integer","string"]})";
constexpr std::string_view kParts = "multipart/form-data; boundary=b";
// Three parts: a unquoted with 42, b with 0, and a quoted with 7. A single-value read takes 42
// from the first part and a multi list takes [42,7], so quoted and unquoted names match alike.
constexpr std::string_view kFirstA =
    "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n42\r\n"
    "--b\r\nContent-Disposition: form-data; name=b\r\n\r\n0\r\n"
    "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n7\r\n--b--";
// The middle part has no Content-Disposition; a multi list stops there, giving [42] without the
// later 7.
constexpr std::string_view kBrokenAfterA =
    "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n42\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\n0\r\n"
    "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n7\r\n--b--";
// The file's name and type are not consulted; its text is read with replacement.
constexpr std::string_view kHello =
    "--b\r\nContent-Disposition: form-data; name=a; filename=\"a.txt\"\r\n"
    "Content-Type: text/plain\r\n\r\nhello\r\n--b--";
// A first part with no Content-Disposition leaves the whole body unread, so the a in the second
// part is never found.
constexpr std::string_view kNoDispositionFirst =
    "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n"
    "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--b--";

// In the query rows csv splits the first a=1,2 and drops a=3, while multi keeps each occurrence as
// one item, giving ["1,2",3]. An empty item between commas stays "", and 1.5 under an integer
// schema is kept as a string. Form bodies keep the first a and read a bare a as "".
// Multipart/mixed is read like form-data, while a missing or empty boundary or a JSON body gives a
// skip.
INSTANTIATE_TEST_SUITE_P(
    Locations, Swagger2Candidates,
    ::testing::Values(
        SwaggerCase{Q, kInts, csv, "/x?a=1,2&a=3", "", "", "", "[1,2]"},
        SwaggerCase{Q, kInts, multi, "/x?a=1,2&a=3", "", "", "", R"(["1,2",3])"},
        SwaggerCase{Q, kInts, CollectionFormat::tsv, "/x?a=1%092", "", "", "", "[1,2]"},
        SwaggerCase{Q, kInts, CollectionFormat::ssv, "/x?a=1%202", "", "", "", "[1,2]"},
        SwaggerCase{Q, kInts, CollectionFormat::pipes, "/x?a=1|2", "", "", "", "[1,2]"},
        SwaggerCase{Q, kInts, csv, "/x?a=1,,2", "", "", "", R"([1,"",2])"},
        SwaggerCase{Q, R"({"type":"object"})", csv, "/x?a=k,v", "", "", "", R"(["k","v"])"},
        SwaggerCase{Q, R"({"type":["integer","string"],"x-prefer-string":1})", csv, "/x?a=42", "",
                    "", "", R"("42")"},
        SwaggerCase{Q, kIntOrString, csv, "/x?a=42", "", "", "", R"(42 "42")"},
        SwaggerCase{Q, R"({"type":["integer","number","string"]})", csv, "/x?a=007", "", "", "",
                    R"("007")"},
        SwaggerCase{Q, R"({"type":["integer","number","string"]})", csv, "/x?a=07", "", "", "",
                    R"(7 7.0 "07")"},
        SwaggerCase{Q, R"({"type":["number","string"]})", csv, "/x?a=NaN", "", "", "",
                    R"(null "NaN")"},
        SwaggerCase{Q, R"({"type":"integer"})", csv, "/x?a=1.5", "", "", "", R"("1.5")"},
        SwaggerCase{Q, R"({"type":"integer"})", csv, "/x?b=1", "", "", "", "-"},
        SwaggerCase{H, kInts, CollectionFormat::pipes, "/x", "", "", "", "[1,2]"},
        SwaggerCase{P, R"({"type":"string"})", csv, "/x", "", "", "a+b", R"("a+b")"},
        SwaggerCase{P, R"({"type":"string"})", csv, "/x", "", "", "a%2Fb", R"("a/b")"},
        SwaggerCase{P, R"({"type":"string"})", csv, "/x", "", "", "%FF", "-"},
        SwaggerCase{F, kIntOrString, csv, "/x", kForm, "a=42", "", R"(42 "42")"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", kForm, "a=1&a=2", "", R"("1")"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", kForm, "&&a=x", "", R"("x")"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", kForm, "a&b=1", "", R"("")"},
        SwaggerCase{F, kInts, multi, "/x", kForm, "a=1&b=0&a=2", "", "[1,2]"},
        // One value from the first part of the name, all of them for "multi" lists.
        SwaggerCase{F, kIntOrString, csv, "/x", kParts, kFirstA, "", "42"},
        SwaggerCase{F, kInts, csv, "/x", kParts, kFirstA, "", "[42]"},
        SwaggerCase{F, kInts, multi, "/x", kParts, kFirstA, "", "[42,7]"},
        SwaggerCase{F, kInts, multi, "/x", kParts, kBrokenAfterA, "", "[42]"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", "multipart/mixed; boundary=b", kFirstA,
                    "", R"("42")"},
        SwaggerCase{F, R"({"type":"file"})", csv, "/x", kParts, kHello, "", R"(["hello"])"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", kParts,
                    "--b\r\nContent-Disposition: form-data; name=a\r\n\r\n\xFF\r\n--b--", "",
                    "\"\xEF\xBF\xBD\""},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", kParts, kNoDispositionFirst, "", "-"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", "multipart/form-data", kFirstA, "", "-"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", "multipart/form-data; boundary=\"\"",
                    kFirstA, "", "-"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", "application/json", "a=1", "", "-"},
        SwaggerCase{F, R"({"type":"string"})", csv, "/x", "", "", "", "-"}),
    testing::ReadableName());

// The validator knows no "file" type: a file field read as one value credits "/type", and
// the credit completes the map when "/type" was its last open entry.
TEST(FileTypeCredit, CreditsTypeForOneValue) {
  // One body read for a file parameter: type_valid is the count expected on the /type entry, and
  // completed_at the value the parameter should end with.
  struct Case {
    std::string_view name;
    CollectionFormat format;
    std::string_view content_type;
    std::string_view body;
    std::uint64_t type_valid;
    double completed_at;
  };
  // A file read once, from a multipart part or a form field, is credited; a multi list and an
  // absent field leave /type at zero and completed_at at 0.0.
  const Case cases[] = {
      {"multipart field", csv, kParts, kHello, 1, 5.0},
      {"form field", csv, kForm, "a=hello", 1, 5.0},
      {"multi list", multi, kParts, kHello, 0, 0.0},
      {"absent field", csv, kForm, "b=1", 0, 0.0},
  };
  for (const Case& c : cases) {
    // Builds the parameter with its keyword map under Draft 4.
    auto built = build_swagger2_form_keywords("a", c.format, parse(R"({"type":"file"})"),
                                              referencing::Draft::Draft4);
    ASSERT_TRUE(built.has_value()) << c.name;
    Parameter& parameter = *built;
    http::HeaderMap headers;
    headers.insert("Content-Type", std::string(c.content_type));
    auto interaction = Interaction::create(http::HttpMethod::POST, "http://h/x",
                                           std::string(c.body), std::move(headers));
    ASSERT_TRUE(interaction.has_value());
    // No query and no captures: the value can come only from the body.
    QueryValues query;
    Captures captures;
    RecordJournal journal;
    // The 5.0 passed here is the value first_covered and completed_at are expected to take when
    // the credit happens.
    read_parameter(PathCaptures{&captures}, *interaction, query, parameter, 5.0, journal);
    const KeywordEntry* type = parameter.keywords.get("/type");
    // The /type entry exists whether or not it was credited.
    ASSERT_NE(type, nullptr) << c.name;
    EXPECT_EQ(type->valid, c.type_valid) << c.name;
    EXPECT_EQ(type->first_covered, c.type_valid > 0 ? 5.0 : 0.0) << c.name;
    EXPECT_EQ(parameter.completed_at, c.completed_at) << c.name;
  }
}

}  // namespace
}  // namespace palomint::openapi
