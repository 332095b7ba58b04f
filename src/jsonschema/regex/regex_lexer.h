// Lexing shared by the ECMA-262 pattern parser (over code points) and the translator for the
// engines (over bytes): character tests, code-point ranges, UTF-8, and a cursor with the
// readers for escapes and quantifiers. Internal to those two.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/utf8.h"

#include "jsonschema/regex/regex_syntax.h"

namespace palomint::jsonschema::regex_lexer {

inline bool is_ascii_digit(char32_t c) noexcept {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_letter(char32_t c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline int hex_value(char32_t c) noexcept {
  if (is_ascii_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

using Ranges = std::vector<CodePointRange>;

inline void normalize(Ranges& ranges) {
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
inline Ranges complement(const Ranges& sorted) {
  Ranges out;
  char32_t next = 0;
  for (const CodePointRange& range : sorted) {
    if (range.first > next) out.push_back({next, range.first - 1});
    next = range.last + 1;
  }
  if (next <= kMaxCodePoint) out.push_back({next, kMaxCodePoint});
  return out;
}

inline Ranges digit_ranges() {
  return {{'0', '9'}};
}
inline Ranges word_ranges() {
  return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
}
// The ECMA-262 white space and line terminators.
inline Ranges space_ranges() {
  return {{0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
          {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
}

// The ranges of \d, \D, \s, \S, \w, \W; none for another letter.
inline std::optional<Ranges> class_escape_ranges(char32_t letter) {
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

// The character of the control escape \t, \n, \v, \f or \r; none for another letter.
inline std::optional<char32_t> control_escape(char32_t letter) noexcept {
  switch (letter) {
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
    default:
      return std::nullopt;
  }
}

using json::append_utf8;
using json::decode_utf8;

struct Quantifier {
  std::uint32_t min = 0;
  std::optional<std::uint32_t> max;  // none: unbounded
  bool greedy = true;
};

// A reading position in a pattern held as bytes or as code points; peek() gives `kPastEnd`
// beyond the text. Only the first failure is kept: later ones follow from it.
template <typename Char, Char kPastEnd>
class PatternCursor {
 public:
  explicit PatternCursor(std::basic_string_view<Char> text) noexcept : text_(text) {}

  bool at_end() const noexcept { return pos_ >= text_.size(); }
  Char peek(std::size_t ahead = 0) const noexcept {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : kPastEnd;
  }
  bool eat(Char c) noexcept {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  void fail(std::string message) {
    if (failed_) return;
    failed_ = true;
    failure_message_ = std::move(message);
    failure_position_ = std::min(pos_, text_.size());
  }
  bool failed() const noexcept { return failed_; }
  const std::string& failure_message() const noexcept { return failure_message_; }
  std::size_t failure_position() const noexcept { return failure_position_; }

  // True when the text ahead is "*", "+", "?" or a well-formed {n}, {n,} or {n,m}.
  bool quantifier_ahead() const noexcept {
    Char c = peek();
    if (c == '*' || c == '+' || c == '?') return true;
    if (c != '{') return false;
    std::size_t i = pos_ + 1;
    auto digits = [&] {
      std::size_t start = i;
      while (i < text_.size() && is_ascii_digit(text_[i])) ++i;
      return i > start;
    };
    if (!digits()) return false;
    if (i < text_.size() && text_[i] == ',') {
      ++i;
      digits();
    }
    return i < text_.size() && text_[i] == '}';
  }

  // Decimal digits, saturating at the largest 32-bit value.
  std::uint32_t read_count() noexcept {
    std::uint64_t value = 0;
    while (is_ascii_digit(peek())) {
      value = std::min<std::uint64_t>(value * 10 + static_cast<std::uint64_t>(peek() - '0'),
                                      std::numeric_limits<std::uint32_t>::max());
      ++pos_;
    }
    return static_cast<std::uint32_t>(value);
  }

  // The quantifier that quantifier_ahead() saw, with its lazy "?"; check failed() after.
  Quantifier read_quantifier() {
    Quantifier quantifier;
    Char c = peek();
    ++pos_;
    if (c == '+') {
      quantifier.min = 1;
    } else if (c == '?') {
      quantifier.max = 1;
    } else if (c == '{') {
      quantifier.min = read_count();
      if (eat(',')) {
        if (is_ascii_digit(peek())) quantifier.max = read_count();
      } else {
        quantifier.max = quantifier.min;
      }
      eat('}');
      if (quantifier.max && *quantifier.max < quantifier.min) {
        fail("numbers out of order in quantifier");
        return quantifier;
      }
    }
    if (eat('?')) quantifier.greedy = false;
    if (quantifier_ahead()) fail("nothing to repeat");
    return quantifier;
  }

  // The value of `count` hexadecimal digits starting `ahead` of the position, which stays.
  std::optional<char32_t> hex_digits(std::size_t ahead, std::size_t count) const noexcept {
    char32_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      int digit = hex_value(peek(ahead + i));
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(digit);
    }
    return value;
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
    std::optional<char32_t> unit = hex_digits(0, 4);
    if (!unit) {
      fail("invalid Unicode escape");
      return std::nullopt;
    }
    pos_ += 4;
    if (*unit >= 0xD800 && *unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
      std::optional<char32_t> trail = hex_digits(2, 4);
      if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
        pos_ += 6;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*trail - 0xDC00);
      }
    }
    return *unit;
  }

 protected:
  std::basic_string_view<Char> text_;
  std::size_t pos_ = 0;  // the parsers step it directly

 private:
  bool failed_ = false;
  std::string failure_message_;
  std::size_t failure_position_ = 0;
};

}  // namespace palomint::jsonschema::regex_lexer
