// The syntax tree of an ECMA-262 regular expression ("u" mode, with the lenient Annex B
// literals "{", "}" and "]"). No engine can say whether a pattern matches every string, so
// the questions that need the pattern's shape are answered on this tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomint::jsonschema {

// Groups (captures, non-capturing groups and look-arounds) nest at most this deep.
inline constexpr std::size_t kMaxRegexNesting = 250;
inline constexpr char32_t kMaxCodePoint = 0x10FFFF;

struct CodePointRange {
  char32_t first;
  char32_t last;
  bool operator==(const CodePointRange&) const = default;
};

struct RegexNode {
  enum class Kind : std::uint8_t {
    Empty,
    Literal,        // one code point
    Class,          // `ranges`, sorted and merged; "." and escapes such as \d are classes too
    Assertion,      // `assertion`; look-arounds hold their sub-tree in `children`
    Repetition,     // `min`, `max` (none: unbounded), `greedy`, one child
    Group,          // capture group: `capture_index`, `name` (may be empty), one child
    Concatenation,  // two or more children
    Alternation,    // two or more children
    Backreference,  // `capture_index`, or `name` for \k<name>
  };
  enum class AssertionKind : std::uint8_t {
    StartOfText,
    EndOfText,
    WordBoundary,
    NotWordBoundary,
    LookAhead,
    NegativeLookAhead,
    LookBehind,
    NegativeLookBehind,
  };

  Kind kind = Kind::Empty;
  char32_t literal = 0;
  std::vector<CodePointRange> ranges;
  AssertionKind assertion = AssertionKind::StartOfText;
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;
  bool greedy = true;
  std::uint32_t capture_index = 0;
  std::string name;
  std::vector<RegexNode> children;

  bool is_assertion(AssertionKind which) const noexcept {
    return kind == Kind::Assertion && assertion == which;
  }
  // True for a class that holds U+0000 to U+10FFFF.
  bool is_full_class() const noexcept {
    return kind == Kind::Class && ranges.size() == 1 && ranges[0].first == 0 &&
           ranges[0].last == kMaxCodePoint;
  }
};

struct RegexSyntaxError {
  std::string message;
  std::size_t offset = 0;  // byte offset in the pattern
};

// Parses a pattern given as UTF-8 text. "." matches every code point but the line feed; a
// non-capturing group yields its content directly.
[[nodiscard]] std::expected<RegexNode, RegexSyntaxError> parse_regex(std::string_view pattern);

}  // namespace palomint::jsonschema
