/*
 * Tests read_json and read_yaml, which return either a Value or an error message. Accepted texts
 * are compared through to_json's compact output, which sorts members by name and keeps each
 * number's written text. Rejected texts only need the expected words somewhere in their error.
 * Both readers allow 127 levels of nesting and refuse 128, and YAML aliases count by the depth
 * they expand to. The YAML reader also caps alias repetition and maps core-schema scalars to JSON,
 * and both readers stop when a supplied stop check says yes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "json/reader.h"

namespace palomint::json {
namespace {

// Puts depth copies of open before depth copies of close; for example, nested(2, "[", "]") is
// "[[]]". An empty close yields just the opening half.
std::string nested(int depth, std::string_view open, std::string_view close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// ok selects how expected is used: as the exact output or as words in the error.
struct ReadCase {
  std::string text;
  std::string expected;  // compact JSON of the value, or a part of the error text
  bool ok;
};

// Runs each case through read. An accepted text must print exactly as expected, and a rejected one
// must contain expected in its error. An ASSERT failure here leaves only this helper, so the
// calling test carries on.
void check(const std::vector<ReadCase>& cases,
           std::expected<Value, std::string> (*read)(std::string_view)) {
  for (const ReadCase& c : cases) {
    auto result = read(c.text);
    ASSERT_EQ(result.has_value(), c.ok)
        << c.text << " -> " << (result ? to_json(*result) : result.error());
    if (c.ok) {
      EXPECT_EQ(to_json(*result), c.expected) << c.text;
    } else {
      EXPECT_NE(result.error().find(c.expected), std::string::npos)
          << c.text << " -> " << result.error();
    }
  }
}

TEST(JsonReader, Cases) {
  // A duplicate name keeps its last value. Error positions count from 1: in "1 2", column 3 is the
  // second value, and nested(128) fails at column 128, the bracket that opens level 128. The NUL
  // in "{}\0x" is kept by building the string with an explicit length, and it is reported as a
  // trailing character at column 3.
  check(
      {
          {R"({"b":1,"a":[true,null,"x"]})", R"({"a":[true,null,"x"],"b":1})", true},
          {"[1.0, 1e400, -0, 12345678901234567890123, 1E+2]",
           "[1.0,1e400,-0,12345678901234567890123,1E+2]", true},
          {R"({"a":1,"a":2})", R"({"a":2})", true},
          {"\t 1 \r\n", "1", true},
          {R"("\u00e9\n\ud83d\ude00")", "\"\xC3\xA9\\n\xF0\x9F\x98\x80\"", true},
          {nested(127, "[", "]"), nested(127, "[", "]"), true},
          {nested(128, "[", "]"), "recursion limit exceeded at line 1 column 128", false},
          {nested(128, "{\"a\":", "}"), "recursion limit exceeded", false},
          {"1 2", "at line 1 column 3", false},
          {"{} x", "at line 1 column 4", false},
          {std::string("{}\0x", 4), "trailing characters at line 1 column 3", false},
          {"{\n  \"a\": }", "at line 2 column 8", false},
          {"[1,]", "at line 1", false},
          {"", "at line 1 column 1", false},
          {"[01]", "at line", false},
          {"NaN", "at line", false},
          {"\"\\ud800\"", "at line", false},
          {"\"\xFF\"", "at line", false},
          {"\"a\nb\"", "at line", false},
          {"a: 1", "at line 1 column 1", false},
      },
      read_json);
}

TEST(YamlReader, CoreSchemaScalars) {
  struct Case {
    std::string_view scalar;
    std::string_view json;
  };
  // Each scalar is read as the value of key v. Only core-schema spellings become null, booleans or
  // numbers, so yes and on stay strings. Octal and hex become decimal, even past 64 bits, and
  // float forms are rewritten in JSON syntax: ".5" becomes "0.5" and "1." becomes "1.0". .inf and
  // .nan have no JSON number, so they stay strings. Quoting or a string tag keeps digits as a
  // string, while !!int keeps them a number.
  const Case cases[] = {
      {"~", "null"},
      {"null", "null"},
      {"Null", "null"},
      {"NULL", "null"},
      {"", "null"},
      {"true", "true"},
      {"True", "true"},
      {"FALSE", "false"},
      {"yes", "\"yes\""},
      {"on", "\"on\""},
      {"12", "12"},
      {"+12", "12"},
      {"-12", "-12"},
      {"007", "7"},
      {"-0", "-0"},
      {"0o17", "15"},
      {"0x1F", "31"},
      {"0x0", "0"},
      {"0o0017", "15"},
      {"0xffffffffffffffff", "18446744073709551615"},
      {"0x10000000000000000", "18446744073709551616"},
      {"0xffffffffffffffffffff", "1208925819614629174706175"},
      {"0x", "\"0x\""},
      {"0o8", "\"0o8\""},
      {"1.5", "1.5"},
      {".5", "0.5"},
      {"-.5", "-0.5"},
      {"1.", "1.0"},
      {"1e3", "1e3"},
      {"-1.5E-3", "-1.5E-3"},
      {"00.25e+01", "0.25e+01"},
      {"1_000", "\"1_000\""},
      {".inf", "\".inf\""},
      {"-.Inf", "\"-.Inf\""},
      {".nan", "\".nan\""},
      {"-x", "\"-x\""},
      {".", "\".\""},
      {"1e", "\"1e\""},
      {"'12'", "\"12\""},
      {"\"true\"", "\"true\""},
      {"!!str 12", "\"12\""},
      {"! 12", "\"12\""},
      {"!!int 12", "12"},
      {"2024-01-01", "\"2024-01-01\""},
  };
  for (const Case& c : cases) {
    // Placing the scalar as a mapping value lets it also be empty, which reads as null.
    std::string text = "v: " + std::string(c.scalar) + "\n";
    auto value = read_yaml(text);
    ASSERT_TRUE(value.has_value()) << text << value.error();
    EXPECT_EQ(to_json(*value->find("v")), c.json) << c.scalar;
  }
}

TEST(YamlReader, Documents) {
  std::string deep_ok = nested(127, "[", "]");
  std::string deep_bad = nested(128, "[", "]");
  // Non-string keys such as 200, true and ~ become member names spelled as written. A second
  // document is refused even when it is empty, and so is a text with no document at all.
  check(
      {
          {"responses:\n  200: ok\n  2XX: {x: 1}\n  true: t\n  ~: n\n",
           R"({"responses":{"200":"ok","2XX":{"x":1},"true":"t","~":"n"}})", true},
          {"---\na: [1, 'b', {c: d}]\n...\n", R"({"a":[1,"b",{"c":"d"}]})", true},
          {R"({"a": [1, 2.50], "b": null})", R"({"a":[1,2.50],"b":null})", true},
          {"a: 1\na: 2\n", R"({"a":2})", true},
          {"a: |\n  line\n  two\n", R"({"a":"line\ntwo\n"})", true},
          {deep_ok, deep_ok, true},
          {deep_bad, "recursion limit exceeded", false},
          {"a: 1\n---\nb: 2\n", "more than one document", false},
          {"a: 1\n---\n", "more than one document", false},
          {"", "no document", false},
          {"# only a comment\n", "no document", false},
          {"? [a]\n: 1\n", "mapping key is not a scalar", false},
          {"a: *nothing\n", "unknown anchor", false},
          {"a: [1\nb: 2\n", "at line", false},
          {"a: \"\\q\"\n", "at line 1", false},
          {"\xFF: 1\n", "at line", false},
      },
      read_yaml);
}

TEST(YamlReader, AliasesShareTheAnchoredValue) {
  // The alias name points at the same node as base rather than a copy, and the scalar alias other
  // gives the anchored scalar.
  auto doc = read_yaml("base: &s {type: string, maxLength: 3}\nname: *s\nkey: &k id\nother: *k\n");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_TRUE(doc->find("base")->same_node(*doc->find("name")));
  EXPECT_EQ(to_json(*doc->find("name")), R"({"maxLength":3,"type":"string"})");
  EXPECT_EQ(to_json(*doc->find("other")), "\"id\"");
}

TEST(YamlReader, AliasExpansionIsBounded) {
  // Each level doubles ten times over: 10^9 nodes if expanded.
  std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Levels 1 to 8 are added here, each a list of ten aliases of the level before. The read must
  // fail with the repetition limit rather than expand them.
  for (int level = 1; level < 9; ++level) {
    std::string prev = "*a" + std::to_string(level - 1);
    text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
    for (int i = 0; i < 10; ++i) text += (i ? ", " : "") + prev;
    text += "]\n";
  }
  auto doc = read_yaml(text);
  ASSERT_FALSE(doc.has_value());
  EXPECT_NE(doc.error().find("repetition limit"), std::string::npos) << doc.error();
}

// Aliases nest the anchored value where they stand: the expanded value is held to the
// nesting bound of written-out text, however few levels the text itself opens.
TEST(YamlReader, AliasesAreHeldToTheNestingBound) {
  // Each anchor is a list holding the previous one: level n nests n + 1 lists.
  const auto chain = [](int levels, std::string_view tail) {
    std::string text = "a0: &a0 [x]\n";
    for (int level = 1; level < levels; ++level) {
      text += fmt::format("a{}: &a{} [*a{}]\n", level, level, level - 1);
    }
    return text + std::string(tail);
  };
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      // a125 nests 126 lists under the root mapping: 127 levels.
      {"at the bound", chain(126, ""), true},
      {"one past the bound", chain(127, ""), false},
      // a9 nests 10 lists; under the mapping and 116 more lists it reaches 127 levels.
      {"alias placed deep",
       chain(10, "deep: " + nested(116, "[", "") + "*a9" + nested(116, "]", "")), true},
      {"alias placed one level too deep",
       chain(10, "deep: " + nested(117, "[", "") + "*a9" + nested(117, "]", "")), false},
      // A scalar alias adds no level.
      {"scalar alias at the bound",
       "- &s x\n- " + nested(126, "[", "") + "*s" + nested(126, "]", ""), true},
  };
  for (const Case& c : cases) {
    auto doc = read_yaml(c.text);
    EXPECT_EQ(doc.has_value(), c.accepted) << c.name;
    if (doc) {
      // Whatever the YAML reader accepts, the JSON reader reads back from its JSON text.
      EXPECT_TRUE(read_json(to_json(*doc)).has_value()) << c.name;
    } else {
      // A refused case must fail on the nesting bound, not on some other error.
      EXPECT_NE(doc.error().find("recursion limit exceeded"), std::string::npos)
          << c.name << ": " << doc.error();
    }
  }
}

// The stop check is asked while a long text is read, and the reader stops at its first yes.
int questions = 0;
bool never() noexcept {
  ++questions;
  return false;
}
bool at_the_third_question() noexcept {
  return ++questions == 3;
}

TEST(Readers, StopWhenTheirCheckSaysSo) {
  std::string json_text = "[0";
  std::string yaml_text = "- 0\n";
  // 50000 items make each text long enough for the reader to ask its check more than three times.
  for (int i = 1; i < 50000; ++i) {
    json_text += fmt::format(",{}", i);
    yaml_text += fmt::format("- {}\n", i);
  }
  json_text += "]";
  using Read = std::expected<Value, std::string> (*)(std::string_view, StopCheck);
  const std::pair<Read, const std::string*> readers[] = {{&read_json, &json_text},
                                                         {&read_yaml, &yaml_text}};
  for (const auto& [read, source] : readers) {
    const std::string& text = *source;
    questions = 0;
    auto whole = read(text, &never);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(whole->size(), 50000u);
    // More than three questions on a full read show that the stop at the third question falls
    // mid-text.
    EXPECT_GT(questions, 3);
    questions = 0;
    auto stopped = read(text, &at_the_third_question);
    ASSERT_FALSE(stopped.has_value());
    EXPECT_TRUE(stopped.error().starts_with("called off")) << stopped.error();
    // Exactly three questions: the reader returns at the first yes and asks no more.
    EXPECT_EQ(questions, 3);
  }
}

}  // namespace
}  // namespace palomint::json
