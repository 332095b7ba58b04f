/*
 * Checks the query-string helpers: parse_query_string fills a QueryValues with decoded values
 * grouped by name and, when asked, by bracketed base name; collect_dotted_members gathers
 * "base.member" values; parse_query_style and style_delimiter map style names; and query_reading
 * picks how a parameter is read from style, explode and schema types. Each parse case runs twice,
 * without and then with bracket collection, and both runs must agree on the by-name lists.
 */
#include "openapi/recording/query.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace palomint::openapi {
namespace {

using Lists = std::map<std::string, std::vector<std::string>>;
// Base to its fields' brackets and values, in query order.
using Brackets = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// Copies each name's values, in their order, into a std::map of vectors, so results compare equal
// whatever map or list type the parser uses and whatever its key order.
template <class Map>
Lists sorted(const Map& map) {
  Lists out;
  for (const auto& [name, list] : map) out[name].assign(list.begin(), list.end());
  return out;
}

TEST(ParseQueryString, DecodesAndGroupsValues) {
  struct Case {
    std::optional<std::string_view> query;
    Lists by_name;
    Brackets by_bracket;
  };
  // Rules the table fixes: empty pieces between '&' are skipped; a name without '=' gets one empty
  // value; only the first '=' splits, so "a=1=2" keeps "1=2"; '+' becomes a space but "%2B" a
  // plus; broken escapes such as "%zz" or a lone "%4" stay as written; names are decoded before
  // grouping. A name is grouped only if it has text before its first '[' and ends in ']': "[x]",
  // "a[b" and "b[c]d" stay ungrouped, "a]b[c]" groups under "a]b", and a plain "a" joins no group.
  const Case cases[] = {
      {"a=1&a=2&b", {{"a", {"1", "2"}}, {"b", {""}}}, {}},
      {"a=1&&b=2&", {{"a", {"1"}}, {"b", {"2"}}}, {}},
      {"&a=1", {{"a", {"1"}}}, {}},
      {"", {}, {}},
      {std::nullopt, {}, {}},
      {"q=a+b%20c", {{"q", {"a b c"}}}, {}},
      {"q=%2B1", {{"q", {"+1"}}}, {}},
      {"q=%zz&r=%4", {{"q", {"%zz"}}, {"r", {"%4"}}}, {}},
      {"q=%FF", {{"q", {"\xEF\xBF\xBD"}}}, {}},
      {"q=%C3%A9", {{"q", {"é"}}}, {}},
      {"=x", {{"", {"x"}}}, {}},
      {"a=1=2", {{"a", {"1=2"}}}, {}},
      {"a%5Bb%5D=1", {{"a[b]", {"1"}}}, {{"a", {{"[b]", "1"}}}}},
      {"filter[status]=open&filter[tag]=a&filter[tag]=b",
       {{"filter[status]", {"open"}}, {"filter[tag]", {"a", "b"}}},
       {{"filter", {{"[status]", "open"}, {"[tag]", "a"}, {"[tag]", "b"}}}}},
      {"[x]=1&a[]=1&a[b=1&b[c]d=1",
       {{"[x]", {"1"}}, {"a[]", {"1"}}, {"a[b", {"1"}}, {"b[c]d", {"1"}}},
       {{"a", {{"[]", "1"}}}}},
      {"a]b[c]=1", {{"a]b[c]", {"1"}}}, {{"a]b", {{"[c]", "1"}}}}},
      {"a[1][c]=x&b[k]=&a[]=y&a=z",
       {{"a[1][c]", {"x"}}, {"b[k]", {""}}, {"a[]", {"y"}}, {"a", {"z"}}},
       {{"a", {{"[1][c]", "x"}, {"[]", "y"}}}, {"b", {{"[k]", ""}}}}},
  };
  for (const Case& c : cases) {
    QueryValues plain;
    parse_query_string(plain, c.query, false);
    EXPECT_EQ(sorted(plain.by_name), c.by_name) << c.query.value_or("(none)");
    // Without bracket collection nothing is grouped, even names such as "filter[tag]".
    EXPECT_TRUE(plain.by_bracket.empty());

    QueryValues collected;
    parse_query_string(collected, c.query, true);
    EXPECT_EQ(sorted(collected.by_name), c.by_name);
    Brackets brackets;
    // Flattens each BracketField to its bracket text and value so the result compares with the
    // table's pairs in query order.
    for (const auto& [base, fields] : collected.by_bracket) {
      for (const BracketField& field : fields)
        brackets[base].emplace_back(field.brackets, field.value);
    }
    EXPECT_EQ(brackets, c.by_bracket) << c.query.value_or("(none)");
  }
}

// Only the URL's query is read: the fragment "#c=3" adds no "c", and "x+y" still decodes to "x y".
// clear() empties the values again.
TEST(ParseQueryString, ReadsTheQueryOfAUrl) {
  auto url = http::Url::parse("http://h/p?a=1&b=x+y#c=3");
  ASSERT_TRUE(url);
  QueryValues values;
  parse_query_string(values, *url, false);
  EXPECT_EQ(sorted(values.by_name), (Lists{{"a", {"1"}}, {"b", {"x y"}}}));
  values.clear();
  EXPECT_TRUE(values.by_name.empty());
}

// For base "f" only names "f.<member>" with a non-empty member count: "f.a" keeps its first value
// "1", "f." and a bare "f" are skipped, "fx.b" has another base, and "f.b.c" yields member "b.c"
// with its inner dot. With no member at all the result tests false, as for "g" or "fx.b".
TEST(CollectDottedMembers, TakesTheFirstValueOfEveryMember) {
  QueryValues values;
  parse_query_string(values, "f.a=1&f.a=2&f.=x&f=y&fx.b=z&f.b.c=3", false);
  auto members = collect_dotted_members(values.by_name, "f");
  ASSERT_TRUE(members);
  // A set, because this test does not fix the order members come back in.
  std::set<std::pair<std::string_view, std::string_view>> got(members->begin(), members->end());
  EXPECT_EQ(got,
            (std::set<std::pair<std::string_view, std::string_view>>{{"a", "1"}, {"b.c", "3"}}));
  EXPECT_FALSE(collect_dotted_members(values.by_name, "g"));
  EXPECT_FALSE(collect_dotted_members(values.by_name, "fx.b"));
}

// Style names match exactly and case-sensitively, and "simple" is not accepted here; only the two
// delimited styles have a delimiter character.
TEST(QueryStyle, NamesAndDelimiters) {
  EXPECT_EQ(parse_query_style("form"), ParsingStyle::form);
  EXPECT_EQ(parse_query_style("spaceDelimited"), ParsingStyle::spaceDelimited);
  EXPECT_EQ(parse_query_style("pipeDelimited"), ParsingStyle::pipeDelimited);
  EXPECT_EQ(parse_query_style("deepObject"), ParsingStyle::deepObject);
  EXPECT_EQ(parse_query_style("Form"), std::nullopt);
  EXPECT_EQ(parse_query_style("simple"), std::nullopt);
  EXPECT_EQ(style_delimiter(ParsingStyle::pipeDelimited), '|');
  EXPECT_EQ(style_delimiter(ParsingStyle::spaceDelimited), ' ');
  EXPECT_EQ(style_delimiter(ParsingStyle::deepObject), std::nullopt);
}

// deepObject reads a bracket object whatever the flags; an exploded array reads every value for
// all three other styles, even when object is also set; an exploded form object reads members;
// every other row, including a pipeDelimited object and any unexploded form, reads the first
// value.
TEST(QueryReading, FollowsStyleExplodeAndTypes) {
  struct Case {
    ParsingStyle style;
    bool explode, array, object;
    QueryReading reading;
  };
  using enum ParsingStyle;
  using R = QueryReading;
  const Case cases[] = {
      {deepObject, false, false, false, R::BracketObject},
      {deepObject, true, true, true, R::BracketObject},
      {form, true, true, false, R::ValueArray},
      {form, true, true, true, R::ValueArray},
      {spaceDelimited, true, true, false, R::ValueArray},
      {pipeDelimited, true, true, false, R::ValueArray},
      {form, true, false, true, R::MemberObject},
      {pipeDelimited, true, false, true, R::FirstValue},
      {form, false, true, true, R::FirstValue},
      {form, true, false, false, R::FirstValue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(query_reading(c.style, c.explode, c.array, c.object), c.reading)
        << static_cast<int>(c.style) << c.explode << c.array << c.object;
  }
}

}  // namespace
}  // namespace palomint::openapi
