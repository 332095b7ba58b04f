/*
 * Tests the regex parser in three ways: it renders each parsed tree as compact text and compares
 * it to an expected string, it checks the error offset reported for malformed patterns, and it
 * checks that nesting depth stops at kMaxRegexNesting. show walks RegexNode children recursively,
 * and each test loops over a table or a list of generated patterns.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "jsonschema/regex/regex_syntax.h"

namespace palomint::jsonschema {
namespace {

// A compact text of a tree, so the expectations below read like the patterns they parse.
std::string show(const RegexNode& node) {
  using Kind = RegexNode::Kind;
  auto list = [](const std::vector<RegexNode>& children) {
    std::string out;
    for (const RegexNode& child : children) out += (out.empty() ? "" : ",") + show(child);
    return out;
  };
  switch (node.kind) {
    case Kind::Empty:
      return "empty";
    case Kind::Literal:
      // Printable ASCII other than space is shown as the character itself; space, controls, DEL
      // and non-ASCII are shown as U+ with at least four hex digits, so 0xE9 becomes U+00E9.
      if (node.literal > 0x20 && node.literal < 0x7F) return std::string(1, char(node.literal));
      return fmt::format("U+{:04X}", static_cast<std::uint32_t>(node.literal));
    case Kind::Class: {
      std::string out = "[";
      for (const CodePointRange& range : node.ranges) {
        // A size above one means a range already follows the opening bracket, so a comma is needed
        // before the next one.
        if (out.size() > 1) out += ",";
        out += fmt::format("{:X}", static_cast<std::uint32_t>(range.first));
        // A one-point range prints once, so "[\\b\\-]" renders as [8,2D] rather than [8-8,2D-2D].
        if (range.last != range.first) {
          out += fmt::format("-{:X}", static_cast<std::uint32_t>(range.last));
        }
      }
      return out + "]";
    }
    case Kind::Assertion: {
      static constexpr const char* kNames[] = {"^", "$", "\\b", "\\B", "?=", "?!", "?<=", "?<!"};
      // The index is the enum value cast to int, so kNames must list names in the same order as
      // the assertion enumerators.
      std::string name = kNames[static_cast<int>(node.assertion)];
      // Lookarounds carry a child and print wrapped, such as (?=a); anchors and word boundaries
      // have no children.
      return node.children.empty() ? name : "(" + name + list(node.children) + ")";
    }
    case Kind::Repetition:
      // An empty max means unbounded, so "a*" gives rep{0,}. The doubled braces are fmt escapes
      // for literal braces.
      return fmt::format("rep{{{},{}}}{}({})", node.min, node.max ? std::to_string(*node.max) : "",
                         node.greedy ? "" : "?", list(node.children));
    case Kind::Group:
      return fmt::format("group{}{}({})", node.capture_index,
                         node.name.empty() ? "" : "<" + node.name + ">", list(node.children));
    case Kind::Concatenation:
      return "cat(" + list(node.children) + ")";
    case Kind::Alternation:
      return "alt(" + list(node.children) + ")";
    case Kind::Backreference:
      return node.name.empty() ? fmt::format("ref{}", node.capture_index)
                               : "ref<" + node.name + ">";
  }
  return "?";
}

TEST(ParseRegex, Trees) {
  struct Case {
    std::string_view pattern, tree;
  };
  // Oversized counts clamp, as in "a{99999999999}" becoming 4294967295, and a brace that does not
  // form a valid quantifier is read as literal text.
  const Case cases[] = {
      {"", "empty"},
      {"a", "a"},
      {"ab", "cat(a,b)"},
      {"a|b|", "alt(a,b,empty)"},
      {"a*b+?c?", "cat(rep{0,}(a),rep{1,}?(b),rep{0,1}(c))"},
      {"a{2}b{2,}c{2,5}?", "cat(rep{2,2}(a),rep{2,}(b),rep{2,5}?(c))"},
      {"a{99999999999}", "rep{4294967295,4294967295}(a)"},
      {"(?:ab)*", "rep{0,}(cat(a,b))"},
      {"(a)(?<n>b)\\1\\k<n>", "cat(group1(a),group2<n>(b),ref1,ref<n>)"},
      {"()", "group1(empty)"},
      {"^\\b\\B$", "cat(^,\\b,\\B,$)"},
      {"(?=a)(?!b)(?<=c)(?<!d)", "cat((?=a),(?!b),(?<=c),(?<!d))"},
      {".", "[0-9,B-10FFFF]"},
      {"[^]", "[0-10FFFF]"},
      {"[]", "[]"},
      {"[\\s\\S]", "[0-10FFFF]"},
      {"[^\\w]", "[0-2F,3A-40,5B-5E,60,7B-10FFFF]"},
      {"[a-c\\d_]", "[30-39,5F,61-63]"},
      {"[\\b\\-]", "[8,2D]"},
      {"[-a-]", "[2D,61]"},
      {"\\s", "[9-D,20,A0,1680,2000-200A,2028-2029,202F,205F,3000,FEFF]"},
      {"\\u{1F600}\\uD83D\\uDE00\\u00e9", "cat(U+1F600,U+1F600,U+00E9)"},
      {"\\x41\\cJ\\0\\t\\/\\.", "cat(A,U+000A,U+0000,U+0009,/,.)"},
      {"\xC3\xA9", "U+00E9"},
      {"a{", "cat(a,{)"},
      {"a{1,x}", "cat(a,{,1,,,x,})"},
      {"]}", "cat(],})"},
  };
  for (const Case& c : cases) {
    auto tree = parse_regex(c.pattern);
    // ASSERT stops this test on failure, so *tree is never dereferenced after a failed parse.
    ASSERT_TRUE(tree.has_value()) << c.pattern << ": " << tree.error().message;
    EXPECT_EQ(show(*tree), c.tree) << c.pattern;
  }
}

TEST(ParseRegex, Errors) {
  struct Case {
    std::string_view pattern;
    std::size_t offset;
  };
  // Offsets are byte positions. For unclosed input such as "(a", the offset equals the pattern
  // length.
  const Case cases[] = {
      {"(a", 2},      {"ab)", 2},           {"a**", 2},     {"*", 0},
      {"{2}", 0},     {"a{3,2}", 6},        {"[b-a]", 4},   {"[a", 2},
      {"\\", 1},      {"\\q", 1},           {"\\00", 1},    {"(a)\\2", 5},
      {"\\k<x>", 5},  {"(?<a>)(?<a>)", 11}, {"(?x)", 2},    {"^*", 1},
      {"\\b+", 2},    {"(?=a)?", 5},        {"[\\d-z]", 5}, {"\\u{110000}", 8},
      {"\\uZZZZ", 2}, {"\\p{L}", 1},        {"a\xFF", 1},
  };
  for (const Case& c : cases) {
    auto tree = parse_regex(c.pattern);
    // ASSERT_FALSE guards the error() call below, so it is only reached when parsing failed.
    ASSERT_FALSE(tree.has_value()) << c.pattern << " parsed as " << show(*tree);
    EXPECT_EQ(tree.error().offset, c.offset) << c.pattern << ": " << tree.error().message;
  }
}

TEST(ParseRegex, NestingIsBounded) {
  // Depth 2 with "(?:" gives "(?:(?:a))": openers, then "a", then the same number of closing
  // parentheses.
  auto nested = [](std::size_t depth, std::string_view open) {
    std::string pattern;
    for (std::size_t i = 0; i < depth; ++i) pattern += open;
    return pattern + "a" + std::string(depth, ')');
  };
  for (std::string_view open : {"(", "(?:", "(?="}) {
    // A pattern at exactly the limit is accepted and one level deeper is rejected, for capturing,
    // non-capturing and lookahead groups alike.
    EXPECT_TRUE(parse_regex(nested(kMaxRegexNesting, open)).has_value()) << open;
    EXPECT_FALSE(parse_regex(nested(kMaxRegexNesting + 1, open)).has_value()) << open;
  }
  // The parser must also reject 100000 unclosed openers, which are far past the limit.
  EXPECT_FALSE(parse_regex(std::string(100000, '(')).has_value());
}

}  // namespace
}  // namespace palomint::jsonschema
