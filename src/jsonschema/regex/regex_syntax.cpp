/*
 * Parses an ECMA-262 pattern in "u" mode into a RegexNode tree, or reports the first syntax error
 * with its byte offset in the pattern. parse_regex decodes the UTF-8 into code points and records
 * each one's byte offset, then runs a recursive-descent Parser over the code points. The descent
 * goes disjunction, alternative, term, atom, and groups recurse back into disjunction up to
 * kMaxRegexNesting deep. On an error, a parse step returns an Empty node and callers stop on
 * failed(), so only the first message survives. Back references are collected during the walk and
 * checked against the groups only once the whole tree is built.
 */
#include "jsonschema/regex/regex_syntax.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "json/utf8.h"
#include "jsonschema/regex/regex_lexer.h"

namespace palomint::jsonschema {

namespace {

using regex_lexer::append_utf8;
using regex_lexer::class_escape_ranges;
using regex_lexer::complement;
using regex_lexer::control_escape;
using regex_lexer::decode_utf8;
using regex_lexer::is_ascii_digit;
using regex_lexer::is_ascii_letter;
using regex_lexer::normalize;
using regex_lexer::Ranges;

RegexNode make_node(RegexNode::Kind kind) {
  RegexNode node;
  node.kind = kind;
  return node;
}

// Sorting and merging here lets every Class node hold ordered, non-overlapping ranges, e.g.
// {{'a','c'},{'b','f'}} becomes {{'a','f'}}.
RegexNode make_class(Ranges ranges) {
  RegexNode node = make_node(RegexNode::Kind::Class);
  normalize(ranges);
  node.ranges = std::move(ranges);
  return node;
}

RegexNode make_assertion(RegexNode::AssertionKind which) {
  RegexNode node = make_node(RegexNode::Kind::Assertion);
  node.assertion = which;
  return node;
}

// A sequence of nodes as one: none is Empty, one is itself.
RegexNode collapse(std::vector<RegexNode> nodes, RegexNode::Kind kind) {
  if (nodes.empty()) return make_node(RegexNode::Kind::Empty);
  if (nodes.size() == 1) return std::move(nodes.front());
  RegexNode node = make_node(kind);
  node.children = std::move(nodes);
  return node;
}

using CodePointCursor = regex_lexer::PatternCursor<char32_t, char32_t{0xFFFFFFFF}>;

class Parser : private CodePointCursor {
 public:
  Parser(std::u32string_view chars, std::vector<std::size_t> offsets)
      : CodePointCursor(chars), offsets_(std::move(offsets)) {}

  // The reference checks wait until the end because a reference may come before its group: "\1(a)"
  // passes, while "(a)\2" fails because 2 is more than one capture.
  std::expected<RegexNode, RegexSyntaxError> run() {
    RegexNode tree = disjunction(0);
    if (failed()) return error();
    // disjunction stops at a ')' it does not own without consuming it, so "a)b" leaves text behind
    // here.
    if (pos_ < text_.size()) return fail_now("unmatched ')'");
    if (max_backreference_ > capture_count_) return fail_now("back reference to a missing group");
    for (const std::string& name : referenced_names_) {
      if (std::find(group_names_.begin(), group_names_.end(), name) == group_names_.end()) {
        return fail_now("back reference to a missing group name");
      }
    }
    return tree;
  }

 private:
  // Returning Empty lets a caller fail and return in one statement; the cursor keeps only the
  // first message.
  RegexNode fail(std::string message) {
    CodePointCursor::fail(std::move(message));
    return make_node(RegexNode::Kind::Empty);
  }
  std::unexpected<RegexSyntaxError> fail_now(std::string message) {
    fail(std::move(message));
    return error();
  }
  // failure_position counts code points, and offsets_ turns it into bytes; its extra last entry
  // maps a failure at the end to the pattern's byte length, e.g. 3 for "é(".
  std::unexpected<RegexSyntaxError> error() const {
    return std::unexpected(RegexSyntaxError{failure_message(), offsets_[failure_position()]});
  }

  RegexNode disjunction(std::size_t depth) {
    std::vector<RegexNode> branches;
    branches.push_back(alternative(depth));
    while (!failed() && eat('|')) branches.push_back(alternative(depth));
    return collapse(std::move(branches), RegexNode::Kind::Alternation);
  }

  RegexNode alternative(std::size_t depth) {
    std::vector<RegexNode> terms;
    // A '|' or ')' is left unread for disjunction or group_body to handle.
    while (!failed() && !at_end() && peek() != '|' && peek() != ')') {
      terms.push_back(term(depth));
    }
    return collapse(std::move(terms), RegexNode::Kind::Concatenation);
  }

  RegexNode term(std::size_t depth) {
    char32_t c = peek();
    // ^ and $ become assertions that refuse a quantifier, so "^*" fails with "nothing to repeat".
    if (c == '^' || c == '$') {
      ++pos_;
      return assertion_without_quantifier(make_assertion(
          c == '^' ? RegexNode::AssertionKind::StartOfText : RegexNode::AssertionKind::EndOfText));
    }
    // \b and \B are caught before atom because outside a class they are assertions; inside a
    // class, character_escape reads \b as backspace.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      bool boundary = peek(1) == 'b';
      pos_ += 2;
      return assertion_without_quantifier(
          make_assertion(boundary ? RegexNode::AssertionKind::WordBoundary
                                  : RegexNode::AssertionKind::NotWordBoundary));
    }
    // "(?=" and "(?!" skip three code points and "(?<=" and "(?<!" skip four; "(?<name>" fails the
    // check on peek(3) and reaches group through atom.
    if (c == '(' && peek(1) == '?') {
      std::optional<RegexNode::AssertionKind> look;
      std::size_t skip = 0;
      if (peek(2) == '=' || peek(2) == '!') {
        look = peek(2) == '=' ? RegexNode::AssertionKind::LookAhead
                              : RegexNode::AssertionKind::NegativeLookAhead;
        skip = 3;
      } else if (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')) {
        look = peek(3) == '=' ? RegexNode::AssertionKind::LookBehind
                              : RegexNode::AssertionKind::NegativeLookBehind;
        skip = 4;
      }
      if (look) {
        pos_ += skip;
        RegexNode node = make_assertion(*look);
        node.children.push_back(group_body(depth));
        return assertion_without_quantifier(std::move(node));
      }
    }
    RegexNode atom_node = atom(depth);
    if (failed()) return atom_node;
    return quantified(std::move(atom_node));
  }

  RegexNode assertion_without_quantifier(RegexNode node) {
    if (!failed() && quantifier_ahead()) return fail("nothing to repeat");
    return node;
  }

  // The content of a group up to its ")", which is consumed.
  RegexNode group_body(std::size_t depth) {
    // The top level is depth 0, so a group that would sit deeper than kMaxRegexNesting fails
    // before recursing.
    if (depth + 1 > kMaxRegexNesting) return fail("groups nested too deeply");
    RegexNode body = disjunction(depth + 1);
    if (failed()) return body;
    if (!eat(')')) return fail("missing ')'");
    return body;
  }

  RegexNode quantified(RegexNode atom_node) {
    if (!quantifier_ahead()) return atom_node;
    // read_quantifier itself fails on out-of-order bounds such as "{3,2}" and on a second
    // quantifier such as "a**".
    regex_lexer::Quantifier quantifier = read_quantifier();
    if (failed()) return make_node(RegexNode::Kind::Empty);
    RegexNode node = make_node(RegexNode::Kind::Repetition);
    node.min = quantifier.min;
    node.max = quantifier.max;
    node.greedy = quantifier.greedy;
    node.children.push_back(std::move(atom_node));
    return node;
  }

  RegexNode atom(std::size_t depth) {
    // Catches a quantifier with nothing before it, e.g. "*a" or "a|+".
    if (quantifier_ahead()) return fail("nothing to repeat");
    char32_t c = peek();
    switch (c) {
      case '.':
        ++pos_;
        // Here the class takes every code point except U+000A.
        return make_class({{0, '\n' - 1}, {'\n' + 1, kMaxCodePoint}});
      case '[':
        ++pos_;
        return character_class();
      case '(':
        ++pos_;
        return group(depth);
      case '\\':
        ++pos_;
        return atom_escape();
      default:
        break;
    }
    // Any other code point is a literal, including the lenient '{', '}' and ']': "a{" has no
    // well-formed quantifier ahead, so its '{' lands here.
    ++pos_;
    RegexNode node = make_node(RegexNode::Kind::Literal);
    node.literal = c;
    return node;
  }

  RegexNode group(std::size_t depth) {
    std::string name;
    if (eat('?')) {
      // "(?:" makes no capture, so it takes no capture index.
      if (eat(':')) return group_body(depth);
      if (!eat('<')) return fail("invalid group");
      name = group_name();
      if (failed()) return make_node(RegexNode::Kind::Empty);
      if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
        return fail("duplicate group name");
      }
      group_names_.push_back(name);
    }
    RegexNode node = make_node(RegexNode::Kind::Group);
    // Indices are given as each '(' opens, before the body is parsed, so in "((a)b)" the outer
    // group is 1 and the inner one is 2.
    node.capture_index = ++capture_count_;
    node.name = std::move(name);
    node.children.push_back(group_body(depth));
    return node;
  }

  // An identifier closed by ">", which is consumed.
  std::string group_name() {
    std::string name;
    while (!at_end() && peek() != '>') {
      char32_t c = peek();
      // A name starts with an ASCII letter, '_', '$' or any non-ASCII code point, and digits may
      // follow: "a1" passes and "1a" fails.
      bool start = is_ascii_letter(c) || c == '_' || c == '$' || c > 0x7F;
      if (!start && !(is_ascii_digit(c) && !name.empty())) {
        fail("invalid group name");
        return name;
      }
      append_utf8(name, c);
      ++pos_;
    }
    // "(?<>" and a name cut off by the end of the text both fail.
    if (name.empty() || !eat('>')) fail("invalid group name");
    return name;
  }

  // After a "\" outside a class.
  RegexNode atom_escape() {
    char32_t c = peek();
    // All the following digits are read, so "\12" refers to group 12, saturating at the largest
    // 32-bit value; "\0" goes to character_escape instead.
    if (is_ascii_digit(c) && c != '0') {
      RegexNode node = make_node(RegexNode::Kind::Backreference);
      node.capture_index = read_count();
      max_backreference_ = std::max(max_backreference_, node.capture_index);
      return node;
    }
    if (c == 'k') {
      ++pos_;
      if (!eat('<')) return fail("invalid named reference");
      RegexNode node = make_node(RegexNode::Kind::Backreference);
      node.name = group_name();
      // Collected for run, which checks them against every group name once the whole tree is
      // built.
      referenced_names_.push_back(node.name);
      return node;
    }
    if (std::optional<Ranges> ranges = class_escape_ranges(c)) {
      ++pos_;
      return make_class(std::move(*ranges));
    }
    std::optional<char32_t> single = character_escape(false);
    if (!single) return make_node(RegexNode::Kind::Empty);
    RegexNode node = make_node(RegexNode::Kind::Literal);
    node.literal = *single;
    return node;
  }

  // One escaped character after a "\"; none after reporting an error.
  std::optional<char32_t> character_escape(bool in_class) {
    if (at_end()) {
      fail("pattern ends with '\\'");
      return std::nullopt;
    }
    char32_t c = peek();
    ++pos_;
    if (std::optional<char32_t> control = control_escape(c)) return control;
    switch (c) {
      case 'b':
        if (in_class) return U'\b';
        break;
      case '-':
        return U'-';
      case '0':
        // "\0" followed by a digit, as in "\01", is an invalid escape.
        if (is_ascii_digit(peek())) break;
        return U'\0';
      case 'c':
        // The letter's code modulo 32 gives the control character: 'J' (74) and 'j' (106) both
        // give 10, U+000A.
        if (is_ascii_letter(peek())) return text_[pos_++] % 32;
        break;
      case 'x': {
        std::optional<char32_t> value = hex_digits(0, 2);
        // Fewer than two hexadecimal digits after "\x" falls through to the invalid-escape error.
        if (!value) break;
        pos_ += 2;
        return value;
      }
      case 'u':
        return unicode_escape();
      default:
        // Identity escapes: any character that is not an ASCII letter or digit.
        if (!is_ascii_letter(c) && !is_ascii_digit(c)) return c;
        break;
    }
    // Stepping back makes the error offset point at the escaped character rather than past it.
    --pos_;
    fail("invalid escape");
    return std::nullopt;
  }

  // One class atom: a single character, or the ranges of a class escape.
  struct ClassAtom {
    std::optional<char32_t> single;
    Ranges ranges;
  };

  std::optional<ClassAtom> class_atom() {
    if (at_end()) {
      fail("missing ']'");
      return std::nullopt;
    }
    char32_t c = peek();
    ++pos_;
    if (c != '\\') return ClassAtom{c, {}};
    // A class escape such as \d yields ranges with no single value, so it cannot be a range
    // endpoint.
    if (std::optional<Ranges> ranges = class_escape_ranges(peek())) {
      ++pos_;
      return ClassAtom{std::nullopt, std::move(*ranges)};
    }
    std::optional<char32_t> single = character_escape(true);
    if (!single) return std::nullopt;
    return ClassAtom{*single, {}};
  }

  // After "[".
  RegexNode character_class() {
    bool negated = eat('^');
    Ranges ranges;
    while (!eat(']')) {
      std::optional<ClassAtom> low = class_atom();
      if (!low) return make_node(RegexNode::Kind::Empty);
      // A '-' forms a range only when something other than ']' follows it: "[a-]" holds 'a' and
      // '-', while in "[a-" the '-' is taken as a literal and the end of the text then fails with
      // "missing ']'".
      if (peek() == '-' && peek(1) != ']' && pos_ + 1 < text_.size()) {
        ++pos_;
        std::optional<ClassAtom> high = class_atom();
        if (!high) return make_node(RegexNode::Kind::Empty);
        // "[\d-z]" fails here because \d has no single code point.
        if (!low->single || !high->single) return fail("invalid class range");
        if (*high->single < *low->single) return fail("class range out of order");
        ranges.push_back({*low->single, *high->single});
        continue;
      }
      if (low->single) {
        ranges.push_back({*low->single, *low->single});
      } else {
        ranges.insert(ranges.end(), low->ranges.begin(), low->ranges.end());
      }
    }
    normalize(ranges);
    // An empty set stays empty, so "[]" matches nothing, while "[^]" complements to all of
    // U+0000..U+10FFFF.
    return make_class(negated ? complement(ranges) : std::move(ranges));
  }

  std::vector<std::size_t> offsets_;  // byte offset of each character, then the text's length
  // Capturing groups opened so far; at the end, the number of groups a decimal reference may name.
  std::uint32_t capture_count_ = 0;
  // The highest number seen in a decimal reference, e.g. 12 after "\12".
  std::uint32_t max_backreference_ = 0;
  std::vector<std::string> group_names_;
  std::vector<std::string> referenced_names_;
};

}  // namespace

std::expected<RegexNode, RegexSyntaxError> parse_regex(std::string_view pattern) {
  std::u32string chars;
  std::vector<std::size_t> offsets;
  chars.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    // A length of 0 marks an invalid or truncated sequence; the error then carries that sequence's
    // byte offset.
    std::size_t length = json::utf8_sequence_length(pattern.substr(i));
    if (length == 0) return std::unexpected(RegexSyntaxError{"pattern is not UTF-8", i});
    chars.push_back(decode_utf8(pattern.substr(i), length));
    offsets.push_back(i);
    i += length;
  }
  // The closing entry lets an error at the end of the text map to pattern.size().
  offsets.push_back(pattern.size());
  return Parser(chars, std::move(offsets)).run();
}

}  // namespace palomint::jsonschema
