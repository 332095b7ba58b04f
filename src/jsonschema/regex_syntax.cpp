/*
 * Turns a UTF-8 pattern into the RegexNode tree by recursive descent. parse_regex first decodes
 * the text into code points and records the byte offset of each one. A Parser then walks them
 * through disjunction, alternative, term, atom and quantified, and groups, escapes and bracket
 * classes each have their own method. The first error sets failed_ and error_, and later failures
 * keep that first message. Every loop stops once failed_ is set, so the partial tree is thrown
 * away. Back references may point forward, so group numbers and names are checked in run only
 * after the whole pattern has been read.
 */
#include "jsonschema/regex_syntax.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "json/utf8.h"

namespace palomint::jsonschema {

namespace {

using Ranges = std::vector<CodePointRange>;

// Sorts by start, then merges ranges that overlap or touch, giving the sorted, merged form that
// complement and is_full_class rely on. Example: {5,9},{0,3},{4,4} sorts to {0,3},{4,4},{5,9};
// since 4 <= 3+1 and 5 <= 4+1, all three merge into {0,9}.
void normalize(Ranges& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const CodePointRange& a, const CodePointRange& b) { return a.first < b.first; });
  Ranges merged;
  for (const CodePointRange& range : ranges) {
    if (!merged.empty() && range.first <= merged.back().last + 1) {
      merged.back().last = std::max(merged.back().last, range.last);
    } else {
      merged.push_back(range);
    }
  }
  ranges = std::move(merged);
}

// The complement within U+0000..U+10FFFF of sorted, merged ranges.
Ranges complement(const Ranges& ranges) {
  Ranges out;
  // next is the first code point not yet covered, and each gap before a range is emitted. Example:
  // {{'0','9'}} gives {0,0x2F} and {0x3A,0x10FFFF}; an empty input gives the one full range.
  char32_t next = 0;
  for (const CodePointRange& range : ranges) {
    if (range.first > next) out.push_back({next, range.first - 1});
    next = range.last + 1;
  }
  // Adds the tail after the last range. It is skipped when the last range ends at U+10FFFF,
  // because next is then 0x110000.
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  return out;
}

Ranges digit_ranges() {
  return {{'0', '9'}};
}
Ranges word_ranges() {
  return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
}
// The fixed ranges that class_escape gives for \s. They are listed in ascending order and do not
// touch, so complement can use them directly.
Ranges space_ranges() {
  return {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
          {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
}

// The ranges of \d, \D, \s, \S, \w, \W; none for another letter.
std::optional<Ranges> class_escape(char32_t letter) {
  // Each upper-case letter takes the complement of its lower-case set within U+0000..U+10FFFF.
  switch (letter) {
    case 'd':
      return digit_ranges();
    case 'D':
      return complement(digit_ranges());
    case 's':
      return space_ranges();
    case 'S':
      return complement(space_ranges());
    case 'w':
      return word_ranges();
    case 'W':
      return complement(word_ranges());
    default:
      return std::nullopt;
  }
}

bool is_digit(char32_t c) noexcept {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Gives -1 for anything that is not a hex digit, including the value peek returns past the end, so
// one test covers both cases.
int hex_value(char32_t c) noexcept {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

RegexNode make_node(RegexNode::Kind kind) {
  RegexNode node;
  node.kind = kind;
  return node;
}

// Normalizes its input, so every Class node has sorted, merged ranges whatever order the caller
// built them in.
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
  // An empty branch or alternative becomes an Empty node, and a single item is returned as itself
  // rather than wrapped. Concatenation and Alternation nodes therefore always have two or more
  // children.
  if (nodes.empty()) return make_node(RegexNode::Kind::Empty);
  if (nodes.size() == 1) return std::move(nodes.front());
  RegexNode node = make_node(kind);
  node.children = std::move(nodes);
  return node;
}

// Recursive-descent parser over decoded code points. pos_ indexes chars_, and the depth argument
// passed down counts the enclosing groups.
class Parser {
 public:
  Parser(std::vector<char32_t> chars, std::vector<std::size_t> offsets)
      : chars_(std::move(chars)), offsets_(std::move(offsets)) {}

  // The top-level disjunction stops at a ')' it cannot close, so leftover input means an unmatched
  // ')'. References are checked only here because one may come before its group: \2(a)(b) passes,
  // while (a)\2 fails.
  std::expected<RegexNode, RegexSyntaxError> run() {
    RegexNode tree = disjunction(0);
    if (failed_) return std::unexpected(std::move(error_));
    if (pos_ < chars_.size()) return fail_now("unmatched ')'");
    if (max_backreference_ > capture_count_) return fail_now("back reference to a missing group");
    for (const std::string& name : referenced_names_) {
      if (std::find(group_names_.begin(), group_names_.end(), name) == group_names_.end()) {
        return fail_now("back reference to a missing group name");
      }
    }
    return tree;
  }

 private:
  bool at_end() const noexcept { return pos_ >= chars_.size(); }
  // Past the end it returns 0xFFFFFFFF, which is above every code point, so comparisons with real
  // characters and the is_digit and hex_value tests all fail there.
  char32_t peek(std::size_t ahead = 0) const noexcept {
    return pos_ + ahead < chars_.size() ? chars_[pos_ + ahead] : char32_t{0xFFFFFFFF};
  }
  bool eat(char32_t c) noexcept {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  // Only the first error is kept. Its offset is the byte offset of the current character, or the
  // pattern's length at the end, which offsets_ always holds as its last entry. It returns an
  // Empty node so callers can return it in place of a tree.
  RegexNode fail(std::string message) {
    if (!failed_) {
      failed_ = true;
      error_ = {std::move(message), pos_ < offsets_.size() ? offsets_[pos_] : offsets_.back()};
    }
    return make_node(RegexNode::Kind::Empty);
  }
  // Used by run once parsing is over. It records the message if no error was kept yet and returns
  // the stored error.
  std::unexpected<RegexSyntaxError> fail_now(std::string message) {
    fail(std::move(message));
    return std::unexpected(std::move(error_));
  }

  RegexNode disjunction(std::size_t depth) {
    std::vector<RegexNode> branches;
    branches.push_back(alternative(depth));
    while (!failed_ && eat('|')) branches.push_back(alternative(depth));
    return collapse(std::move(branches), RegexNode::Kind::Alternation);
  }

  RegexNode alternative(std::size_t depth) {
    std::vector<RegexNode> terms;
    // A branch ends at '|' or ')'; both are left for disjunction and group_body to consume.
    while (!failed_ && !at_end() && peek() != '|' && peek() != ')') {
      terms.push_back(term(depth));
    }
    return collapse(std::move(terms), RegexNode::Kind::Concatenation);
  }

  RegexNode term(std::size_t depth) {
    char32_t c = peek();
    // '^' and '$' become anchors, and a quantifier after them is an error.
    if (c == '^' || c == '$') {
      ++pos_;
      return assertion_without_quantifier(make_assertion(
          c == '^' ? RegexNode::AssertionKind::StartOfText : RegexNode::AssertionKind::EndOfText));
    }
    // \b and \B are read here as boundary assertions, so atom_escape never sees them.
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      bool boundary = peek(1) == 'b';
      pos_ += 2;
      return assertion_without_quantifier(
          make_assertion(boundary ? RegexNode::AssertionKind::WordBoundary
                                  : RegexNode::AssertionKind::NotWordBoundary));
    }
    // (?= and (?! take 3 characters, (?<= and (?<! take 4. The other (? forms, (?: and (?<name>,
    // fall through to atom and group.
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
        // The look-around body goes through group_body, which counts the nesting and consumes the
        // closing ')'.
        node.children.push_back(group_body(depth));
        return assertion_without_quantifier(std::move(node));
      }
    }
    RegexNode atom_node = atom(depth);
    if (failed_) return atom_node;
    return quantified(std::move(atom_node));
  }

  // Assertions reject any quantifier after them, so ^* or (?=a)+ fail with "nothing to repeat".
  RegexNode assertion_without_quantifier(RegexNode node) {
    if (!failed_ && quantifier_ahead()) return fail("nothing to repeat");
    return node;
  }

  // The content of a group up to its ")", which is consumed.
  RegexNode group_body(std::size_t depth) {
    // Every kind of group enters here (capture, non-capturing and look-around), so this limit
    // bounds the recursion. The outermost group checks 1 > 250, so 250 nested groups parse and the
    // 251st fails.
    if (depth + 1 > kMaxRegexNesting) return fail("groups nested too deeply");
    RegexNode body = disjunction(depth + 1);
    if (failed_) return body;
    if (!eat(')')) return fail("missing ')'");
    return body;
  }

  // True when the text ahead is "*", "+", "?" or a well-formed {n}, {n,} or {n,m}.
  bool quantifier_ahead() const noexcept {
    char32_t c = peek();
    if (c == '*' || c == '+' || c == '?') return true;
    // A '{' that does not start a complete count is not a quantifier, and atom then takes it as a
    // literal. So a{,5} and a{x} match their own text.
    if (c != '{') return false;
    // Scans with a local index only; pos_ is left unchanged.
    std::size_t i = pos_ + 1;
    auto digits = [&] {
      std::size_t start = i;
      while (i < chars_.size() && is_digit(chars_[i])) ++i;
      return i > start;
    };
    if (!digits()) return false;
    if (i < chars_.size() && chars_[i] == ',') {
      ++i;
      digits();
    }
    return i < chars_.size() && chars_[i] == '}';
  }

  std::uint32_t read_count() {
    std::uint64_t value = 0;
    while (is_digit(peek())) {
      // Counts above 2^32-1 saturate instead of wrapping, e.g. a{99999999999} gives min
      // 4294967295.
      value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), UINT32_MAX);
      ++pos_;
    }
    return static_cast<std::uint32_t>(value);
  }

  RegexNode quantified(RegexNode atom_node) {
    if (!quantifier_ahead()) return atom_node;
    RegexNode node = make_node(RegexNode::Kind::Repetition);
    char32_t c = peek();
    ++pos_;
    if (c == '*') {
      node.min = 0;
    } else if (c == '+') {
      node.min = 1;
    } else if (c == '?') {
      node.min = 0;
      node.max = 1;
    } else {
      // {n} sets max to n, {n,} leaves max empty for unbounded, and {n,m} reads both.
      // quantifier_ahead has already checked the form, so the closing '}' is always there.
      node.min = read_count();
      if (eat(',')) {
        if (is_digit(peek())) node.max = read_count();
      } else {
        node.max = node.min;
      }
      eat('}');
      // {3,2} is rejected; {2,2} and {0,0} are allowed.
      if (node.max && *node.max < node.min) return fail("numbers out of order in quantifier");
    }
    // A '?' right after the quantifier makes it lazy, as in a*? or a{2,}?.
    if (eat('?')) node.greedy = false;
    node.children.push_back(std::move(atom_node));
    if (quantifier_ahead()) return fail("nothing to repeat");
    return node;
  }

  RegexNode atom(std::size_t depth) {
    char32_t c = peek();
    switch (c) {
      case '*':
      case '+':
      case '?':
        // A quantifier at the start of a term has no atom before it.
        return fail("nothing to repeat");
      case '{':
        // A '{' that is not a well-formed count falls to the literal case below, as do a lone '}'
        // and ']'.
        if (quantifier_ahead()) return fail("nothing to repeat");
        break;
      case '.':
        ++pos_;
        // Every code point but the line feed: U+0000..U+0009 and U+000B..U+10FFFF.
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
    // Any other character is a literal; ')' and '|' never get here because alternative stops on
    // them.
    ++pos_;
    RegexNode node = make_node(RegexNode::Kind::Literal);
    node.literal = c;
    return node;
  }

  // Called after '('. (?: returns the body itself with no Group node, while (?<name> and a plain (
  // make a capture group.
  RegexNode group(std::size_t depth) {
    std::string name;
    if (eat('?')) {
      if (eat(':')) return group_body(depth);
      if (!eat('<')) return fail("invalid group");
      name = group_name();
      if (failed_) return make_node(RegexNode::Kind::Empty);
      // Names must be unique across the whole pattern.
      if (std::find(group_names_.begin(), group_names_.end(), name) != group_names_.end()) {
        return fail("duplicate group name");
      }
      group_names_.push_back(name);
    }
    RegexNode node = make_node(RegexNode::Kind::Group);
    // The index is taken before the body is parsed, so captures are numbered by their opening
    // parenthesis. In ((a)(b)) the outer group is 1 and the inner ones are 2 and 3.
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
      // A name starts with an ASCII letter, '_', '$' or any non-ASCII code point. Digits are
      // allowed only after the first character, so <a1> passes and <1a> fails.
      bool start = is_ascii_letter(c) || c == '_' || c == '$' || c > 0x7F;
      if (!start && !(is_digit(c) && !name.empty())) {
        fail("invalid group name");
        return name;
      }
      // The name is stored as UTF-8 so it can be compared with other group names and \k references
      // as plain strings.
      append_utf8(name, c);
      ++pos_;
    }
    // An empty name <>, or a name cut off by the end of the pattern, fails here.
    if (name.empty() || !eat('>')) fail("invalid group name");
    return name;
  }

  // Encodes by length class: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. Example:
  // U+00E9 gives 0xC3 0xA9.
  static void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // After a "\" outside a class.
  RegexNode atom_escape() {
    char32_t c = peek();
    // A digit other than 0 starts a numbered back reference that takes every following digit, so
    // \12 refers to group 12. Whether that group exists is checked in run.
    if (is_digit(c) && c != '0') {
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
      // The name is checked against group_names_ in run, after every group has been seen. On a bad
      // name, group_name has already recorded the error.
      referenced_names_.push_back(node.name);
      return node;
    }
    if (std::optional<Ranges> ranges = class_escape(c)) {
      ++pos_;
      return make_class(std::move(*ranges));
    }
    // Anything else must be a single-character escape. On error an Empty node is returned with
    // failed_ set.
    std::optional<char32_t> single = character_escape(false);
    if (!single) return make_node(RegexNode::Kind::Empty);
    RegexNode node = make_node(RegexNode::Kind::Literal);
    node.literal = *single;
    return node;
  }

  // One escaped character after a "\"; none after reporting an error.
  std::optional<char32_t> character_escape(bool in_class) {
    // A lone '\' at the end of the pattern.
    if (at_end()) {
      fail("pattern ends with '\\'");
      return std::nullopt;
    }
    char32_t c = peek();
    ++pos_;
    switch (c) {
      case 't':
        return U'\t';
      case 'n':
        return U'\n';
      case 'v':
        return U'\v';
      case 'f':
        return U'\f';
      case 'r':
        return U'\r';
      case 'b':
        // Backspace only inside a class. Outside a class, term has already read \b as an
        // assertion.
        if (in_class) return U'\b';
        break;
      case '-':
        return U'-';
      case '0':
        // \0 followed by a digit is rejected, so \01 is an invalid escape rather than an octal
        // value.
        if (is_digit(peek())) break;
        return U'\0';
      case 'c':
        // Control escape: the letter's code modulo 32. \cJ is 74 % 32 = 10, and \cj is 106 % 32 =
        // 10.
        if (is_ascii_letter(peek())) return chars_[pos_++] % 32;
        break;
      case 'x': {
        int hi = hex_value(peek()), lo = hex_value(peek(1));
        // \x needs exactly two hex digits; \x4 or \xg fails.
        if (hi < 0 || lo < 0) break;
        pos_ += 2;
        return static_cast<char32_t>(hi * 16 + lo);
      }
      case 'u':
        return unicode_escape();
      default:
        // Identity escapes: any character that is not an ASCII letter or digit.
        if (!is_ascii_letter(c) && !is_digit(c)) return c;
        break;
    }
    // Steps back so the error points at the character after the '\' rather than past it.
    --pos_;
    fail("invalid escape");
    return std::nullopt;
  }

  // After "\u": four hexadecimal digits (a surrogate pair written as two escapes is joined)
  // or a code point in braces.
  std::optional<char32_t> unicode_escape() {
    if (eat('{')) {
      std::uint32_t value = 0;
      std::size_t count = 0;
      while (hex_value(peek()) >= 0) {
        value = value * 16 + static_cast<std::uint32_t>(hex_value(peek()));
        if (value > kMaxCodePoint) break;
        ++pos_;
        ++count;
      }
      if (count == 0 || value > kMaxCodePoint || !eat('}')) {
        fail("invalid Unicode escape");
        return std::nullopt;
      }
      return value;
    }
    std::optional<char32_t> unit = four_hex(0);
    if (!unit) {
      fail("invalid Unicode escape");
      return std::nullopt;
    }
    pos_ += 4;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      std::optional<char32_t> trail = four_hex(2);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*trail - 0xDC00);
      }
    }
    return *unit;
  }

  // Reads four hex digits starting at pos_ + ahead without consuming them. It returns none if any
  // of them is missing or not hex.
  std::optional<char32_t> four_hex(std::size_t ahead) const noexcept {
    char32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int digit = hex_value(peek(ahead + i));
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
  }

  // One class atom: a single character, or the ranges of a class escape.
  struct ClassAtom {
    // Set for one character. Otherwise ranges holds a class escape's ranges, which cannot be an
    // end of a range.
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
    // An unescaped character stands for itself; ']' never gets here because the caller's loop
    // consumes it first.
    if (c != '\\') return ClassAtom{c, {}};
    if (std::optional<Ranges> ranges = class_escape(peek())) {
      ++pos_;
      return ClassAtom{std::nullopt, std::move(*ranges)};
    }
    std::optional<char32_t> single = character_escape(true);
    if (!single) return std::nullopt;
    return ClassAtom{*single, {}};
  }

  // After "[".
  RegexNode character_class() {
    // A '^' right after '[' negates the class; the complement is taken after all atoms are read.
    bool negated = eat('^');
    Ranges ranges;
    // An empty class [] has no ranges and matches nothing, while [^] becomes the full class.
    while (!eat(']')) {
      std::optional<ClassAtom> low = class_atom();
      if (!low) return make_node(RegexNode::Kind::Empty);
      // A '-' forms a range only when something other than ']' follows it: [a-] holds 'a' and '-',
      // while [a-z] holds one range. At the end of input the '-' is taken as a literal, and the
      // next class_atom reports the missing ']'.
      if (peek() == '-' && peek(1) != ']' && pos_ + 1 < chars_.size()) {
        ++pos_;
        std::optional<ClassAtom> high = class_atom();
        if (!high) return make_node(RegexNode::Kind::Empty);
        // Both ends must be single characters, so [\d-z] fails.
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
    // complement needs sorted, merged input, so the ranges are normalized before negating.
    // make_class normalizes again, which leaves them unchanged.
    normalize(ranges);
    return make_class(negated ? complement(ranges) : std::move(ranges));
  }

  std::vector<char32_t> chars_;
  std::vector<std::size_t> offsets_;  // byte offset of each character, then the text's length
  std::size_t pos_ = 0;
  // Capture groups counted in order of their '('. max_backreference_ is the highest \n seen, and
  // run compares the two.
  std::uint32_t capture_count_ = 0;
  std::uint32_t max_backreference_ = 0;
  // Names of named groups and names used in \k<...>, both in UTF-8 and searched linearly.
  std::vector<std::string> group_names_;
  std::vector<std::string> referenced_names_;
  // Set by the first failure; every parsing loop checks it to stop early.
  bool failed_ = false;
  RegexSyntaxError error_;
};

// Decodes one UTF-8 sequence whose length the caller has already found, keeping the payload bits
// of each byte. Example: C3 A9 with length 2 gives ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F) = 0xE9.
char32_t decode_at(std::string_view bytes, std::size_t length) {
  auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(bytes[i]));
  };
  switch (length) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

std::expected<RegexNode, RegexSyntaxError> parse_regex(std::string_view pattern) {
  std::vector<char32_t> chars;
  std::vector<std::size_t> offsets;
  // The byte count is at least the number of code points.
  chars.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size();) {
    std::size_t length = json::utf8_sequence_length(pattern.substr(i));
    // A length of zero is reported at the byte where decoding stopped, before any parsing.
    if (length == 0) return std::unexpected(RegexSyntaxError{"pattern is not UTF-8", i});
    chars.push_back(decode_at(pattern.substr(i), length));
    offsets.push_back(i);
    i += length;
  }
  // The final entry is the pattern's length, used for errors at the end of the input.
  offsets.push_back(pattern.size());
  return Parser(std::move(chars), std::move(offsets)).run();
}

}  // namespace palomint::jsonschema
