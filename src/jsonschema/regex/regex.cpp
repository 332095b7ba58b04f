/*
 * Turns ECMA-262 regular expressions into text that both PCRE2 and RE2 accept, spots a few simple
 * anchored shapes that need no engine, builds either a backtracking (PCRE2) or an automaton (RE2)
 * matcher under size and step limits, and caches all of it per pattern. Translator checks syntax
 * in one recursive-descent pass (disjunction, alternative, term, atom) after a pre-scan that
 * counts groups, and passes every rewrite to Writer, which copies the source in order.
 * PatternCache::compile translates first, storing a null translation for an invalid pattern, then
 * builds each engine at most once per entry. BacktrackingRegex searches reuse one match block per
 * thread.
 */
#include "jsonschema/regex/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <utility>

#include <fmt/format.h>

#include "json/thread_owned.h"
#include "json/utf8.h"
#include "jsonschema/regex/regex_lexer.h"

namespace palomint::jsonschema {

namespace {

using regex_lexer::append_utf8;
using regex_lexer::class_escape_ranges;
using regex_lexer::control_escape;
using regex_lexer::decode_utf8;
using regex_lexer::is_ascii_digit;
using regex_lexer::is_ascii_letter;
using regex_lexer::normalize;
using regex_lexer::Ranges;

bool is_ascii_alnum(char c) noexcept {
  return is_ascii_digit(c) || is_ascii_letter(c);
}

// ---- classification

// The unescaped text, or none when the text is not a literal. With `final_dollar`, an
// unescaped "$" as the very last byte ends the literal and sets the flag.
std::optional<std::string> read_literal(std::string_view text, bool* final_dollar) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\') {
      // A trailing lone backslash means the text is not a literal.
      if (i + 1 == text.size()) return std::nullopt;
      char next = text[++i];
      // Only these five escaped punctuation bytes count as literal, so "a\.b" gives "a.b" while
      // "a\d" or "a\(" gives none.
      if (next != '$' && next != '-' && next != '.' && next != '/' && next != '_') {
        return std::nullopt;
      }
      out.push_back(next);
    } else if (is_ascii_alnum(c) || c == '-' || c == '/' || c == '_') {
      out.push_back(c);
    } else if (c == '$' && final_dollar && i + 1 == text.size()) {
      *final_dollar = true;
    } else {
      // Any other byte gives none. This includes non-ASCII bytes, "(", "|", and a "$" that is not
      // last or arrives while final_dollar is null.
      return std::nullopt;
    }
  }
  // Empty text yields an empty string, not none.
  return out;
}

// ---- translation

constexpr std::string_view kDigitItems = "0-9";
// Items are written without brackets so they can be spliced into an existing class or wrapped in
// new brackets.
constexpr std::string_view kWordItems = "A-Za-z0-9_";
// The ECMA-262 white space and line terminators.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";
// Written as an explicit class so that neither engine's own dot rules apply; the ECMA dot excludes
// the four line terminators.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";
// The complement of the whole code-point range, so it matches no character. It stands for an empty
// class or an unmatchable surrogate.
constexpr std::string_view kNothing = "[^\\x{0}-\\x{10FFFF}]";
// The negated empty class "[^]", which matches any single code point.
constexpr std::string_view kAnything = "[\\x{0}-\\x{10FFFF}]";

// UTF-8 holds no surrogate code points and the engines take none as a range end; a range
// across them may stay.
Ranges without_surrogate_ends(const Ranges& sorted) {
  // Ends only move inward, so sorted input stays sorted. D800-E005 becomes E000-E005. D900-DA00
  // becomes E000-D7FF, which is dropped because first > last. 0041-E000 stays whole.
  Ranges out;
  for (CodePointRange range : sorted) {
    if (range.first >= 0xD800 && range.first <= 0xDFFF) range.first = 0xE000;
    if (range.last >= 0xD800 && range.last <= 0xDFFF) range.last = 0xD7FF;
    if (range.first <= range.last) out.push_back(range);
  }
  return out;
}

bool is_surrogate(char32_t c) noexcept {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Negation is left to callers. Every letter other than d, D, w and W gets the space items, so
// callers pass only letters that is_class_escape accepts.
std::string_view class_escape_items(char letter) {
  switch (letter) {
    case 'd':
    case 'D':
      return kDigitItems;
    case 'w':
    case 'W':
      return kWordItems;
    default:
      return kSpaceItems;
  }
}

bool is_class_escape(char c) noexcept {
  return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S';
}
bool is_negated_class_escape(char c) noexcept {
  return c == 'D' || c == 'W' || c == 'S';
}

// Uppercase hex in braces: 0x2028 gives "\x{2028}" and 0x0A gives "\x{A}".
std::string hex_escape(char32_t c) {
  return fmt::format("\\x{{{:X}}}", static_cast<std::uint32_t>(c));
}

// One code point inside brackets, in a form neither engine reads as syntax.
void append_class_char(std::string& out, char32_t c) {
  // Only ASCII letters and digits stay raw. Everything else, such as "-", "]", "^" or "\", is
  // hex-escaped so it cannot be read as a range, a close, a negation or an escape.
  if (c < 0x80 && is_ascii_alnum(static_cast<char>(c))) {
    out.push_back(static_cast<char>(c));
  } else {
    out += hex_escape(c);
  }
}

// Maps one accepted spelling of a property value to the short name written out.
struct NameAlias {
  std::string_view name;
  std::string_view short_name;
};

// General_Category values as ECMA-262 spells them, to the short names both engines know.
constexpr std::array<NameAlias, 42> kGeneralCategoryNames{{{"Cased_Letter", "LC"},
                                                           {"Close_Punctuation", "Pe"},
                                                           {"Combining_Mark", "M"},
                                                           {"Connector_Punctuation", "Pc"},
                                                           {"Control", "Cc"},
                                                           {"Currency_Symbol", "Sc"},
                                                           {"Dash_Punctuation", "Pd"},
                                                           {"Decimal_Number", "Nd"},
                                                           {"Enclosing_Mark", "Me"},
                                                           {"Final_Punctuation", "Pf"},
                                                           {"Format", "Cf"},
                                                           {"Initial_Punctuation", "Pi"},
                                                           {"Letter", "L"},
                                                           {"Letter_Number", "Nl"},
                                                           {"Line_Separator", "Zl"},
                                                           {"Lowercase_Letter", "Ll"},
                                                           {"Mark", "M"},
                                                           {"Math_Symbol", "Sm"},
                                                           {"Modifier_Letter", "Lm"},
                                                           {"Modifier_Symbol", "Sk"},
                                                           {"Nonspacing_Mark", "Mn"},
                                                           {"Number", "N"},
                                                           {"Open_Punctuation", "Ps"},
                                                           {"Other", "C"},
                                                           {"Other_Letter", "Lo"},
                                                           {"Other_Number", "No"},
                                                           {"Other_Punctuation", "Po"},
                                                           {"Other_Symbol", "So"},
                                                           {"Paragraph_Separator", "Zp"},
                                                           {"Private_Use", "Co"},
                                                           {"Punctuation", "P"},
                                                           {"Separator", "Z"},
                                                           {"Space_Separator", "Zs"},
                                                           {"Spacing_Mark", "Mc"},
                                                           {"Surrogate", "Cs"},
                                                           {"Symbol", "S"},
                                                           {"Titlecase_Letter", "Lt"},
                                                           {"Unassigned", "Cn"},
                                                           {"Uppercase_Letter", "Lu"},
                                                           {"cntrl", "Cc"},
                                                           {"digit", "Nd"},
                                                           {"punct", "P"}}};
// Accepted as written. Matching is exact and case-sensitive, and the scan is linear, so order does
// not matter.
constexpr std::array<std::string_view, 38> kGeneralCategoryShortNames{
    "C",  "Cc", "Cf", "Cn", "Co", "Cs", "L",  "LC", "Ll", "Lm", "Lo", "Lt", "Lu",
    "M",  "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Pe", "Pf",
    "Pi", "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp", "Zs"};

// Short names are tried first, then long names and aliases: "Lu" gives "Lu", "Uppercase_Letter"
// gives "Lu", "lu" gives none.
std::optional<std::string_view> general_category(std::string_view name) {
  for (std::string_view short_name : kGeneralCategoryShortNames) {
    if (short_name == name) return short_name;
  }
  for (const NameAlias& alias : kGeneralCategoryNames) {
    if (alias.name == name) return alias.short_name;
  }
  return std::nullopt;
}

// Guards the names passed through unchecked to the engines: non-empty, only ASCII letters, digits
// and "_".
bool is_property_word(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return is_ascii_alnum(c) || c == '_'; });
}

// The bytes of the pattern written out, copied lazily: until the first replacement nothing
// is allocated, and a pattern with none is returned as it came.
class Writer {
 public:
  explicit Writer(std::string_view source) : source_(source) {}

  // Calls must come in increasing, non-overlapping source order with begin >= copied_. For source
  // "a.b", replace(1, 2, kDot) appends "a" and then the dot class and sets copied_ to 2, and
  // finish appends "b".
  void replace(std::size_t begin, std::size_t end, std::string_view text) {
    if (!changed_) {
      // A guess at the size; the 16 is slack for later rewrites.
      out_.reserve(source_.size() + text.size() + 16);
      changed_ = true;
    }
    out_.append(source_.substr(copied_, begin - copied_));
    out_.append(text);
    copied_ = end;
  }

  // Rvalue-qualified because it moves out_ away.
  TranslatedPattern finish() && {
    if (!changed_) return TranslatedPattern::unchanged(source_);
    out_.append(source_.substr(copied_));
    return TranslatedPattern::rewritten(std::move(out_));
  }

 private:
  // A view of the pattern, which must outlive the Writer.
  std::string_view source_;
  std::string out_;
  // The first source byte not yet written to out_.
  std::size_t copied_ = 0;
  bool changed_ = false;
};

using ByteCursor = regex_lexer::PatternCursor<char, '\0'>;

// Private inheritance supplies pos_, text_ and the peek, eat and fail helpers.
class Translator : private ByteCursor {
 public:
  explicit Translator(std::string_view pattern) : ByteCursor(pattern), writer_(pattern) {}

  // Consumes the translator. The group pre-scan must run first so that back references can point
  // forward.
  std::expected<TranslatedPattern, RegexSyntaxError> run() && {
    count_groups();
    disjunction(0);
    // alternative stops only at "|", ")" or the end, and disjunction eats "|", so any leftover
    // text starts with a ")" that no group opened.
    if (!failed() && pos_ < text_.size()) fail("unmatched ')'");
    if (failed()) return std::unexpected(RegexSyntaxError{failure_message(), failure_position()});
    return std::move(writer_).finish();
  }

 private:
  // One atom inside brackets: a code point, a range, a class escape or a property escape.
  struct ClassItem {
    // Single is a code point or the low end of a range, Escape is \d and its kin, and Property is
    // \p or \P.
    enum class Kind : std::uint8_t { Single, Escape, Property };
    Kind kind = Kind::Single;
    // For a range's low item, last is set to the high item's code point; otherwise first == last.
    char32_t first = 0;
    char32_t last = 0;
    char escape = 0;         // d, D, w, W, s, S
    bool range_end = false;  // the high end of the range held by the item before
    // The item's source byte span, used to rewrite it in place.
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::string> replacement;  // none: the source text stays
  };

  // True when a byte exists `ahead` places past pos_, so has(1) checks the byte after the current
  // one.
  bool has(std::size_t ahead) const noexcept { return pos_ + ahead < text_.size(); }

  // Capture groups are numbered by their "(" and may be referred to before they appear, so
  // their count and names are known before the real scan.
  void count_groups() {
    // Checks nothing. Escaped bytes and class contents are skipped, so "\(" and "[(]" open no
    // group. A class ends at its first "]".
    bool in_class = false;
    for (std::size_t i = 0; i < text_.size(); ++i) {
      char c = text_[i];
      if (c == '\\') {
        ++i;
      } else if (in_class) {
        in_class = c != ']';
      } else if (c == '[') {
        in_class = true;
      } else if (c == '(') {
        // A "(" not followed by "?" captures.
        if (i + 1 >= text_.size() || text_[i + 1] != '?') {
          ++group_count_;
        } else if (i + 3 < text_.size() && text_[i + 2] == '<' && text_[i + 3] != '=' &&
                   text_[i + 3] != '!') {
          // "(?<" opens a named capture unless "=" or "!" follows, which would make it a
          // lookbehind.
          ++group_count_;
          std::size_t close = text_.find('>', i + 3);
          if (close != std::string_view::npos) {
            // Recorded only when a ">" exists, and validated later by group(). For "(a)(?<x>b)"
            // the count is 2 and the names are {("x", 2)}.
            group_names_.push_back({text_.substr(i + 3, close - i - 3), group_count_});
          }
        }
      }
    }
  }

  // Alternatives are split on "|". A ")" or the end of text is left for the caller.
  void disjunction(std::size_t depth) {
    alternative(depth);
    while (!failed() && eat('|')) alternative(depth);
  }

  // Empty alternatives are allowed, as in "a|" or "()".
  void alternative(std::size_t depth) {
    while (!failed() && !at_end() && peek() != '|' && peek() != ')') term(depth);
  }

  // Anchors, word boundaries and lookarounds take no quantifier. Everything else is an atom that
  // may have one.
  void term(std::size_t depth) {
    char c = peek();
    if (c == '^' || c == '$') {
      ++pos_;
      return no_quantifier();
    }
    if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
      pos_ += 2;
      return no_quantifier();
    }
    if (c == '(' && peek(1) == '?') {
      std::size_t skip = 0;
      // "(?=" and "(?!" are 3 bytes long, "(?<=" and "(?<!" are 4. Their bodies are parsed like a
      // group's and kept as written.
      if (peek(2) == '=' || peek(2) == '!') {
        skip = 3;
      } else if (peek(2) == '<' && (peek(3) == '=' || peek(3) == '!')) {
        skip = 4;
      }
      if (skip != 0) {
        pos_ += skip;
        group_body(depth);
        return no_quantifier();
      }
    }
    atom(depth);
    if (!failed()) quantifier();
  }

  void no_quantifier() {
    if (!failed() && quantifier_ahead()) fail("nothing to repeat");
  }

  void quantifier() {
    if (quantifier_ahead()) read_quantifier();
  }

  void atom(std::size_t depth) {
    // A quantifier where an atom should start, as in "*a", has nothing to repeat.
    if (quantifier_ahead()) return fail("nothing to repeat");
    std::size_t begin = pos_;
    switch (peek()) {
      case '{':
      case '}':
      case ']': {
        // Literal here, but engines may read braces as a quantifier.
        char escaped[2] = {'\\', peek()};
        ++pos_;
        return writer_.replace(begin, pos_, std::string_view(escaped, 2));
      }
      case '.':
        ++pos_;
        return writer_.replace(begin, pos_, kDot);
      case '[':
        ++pos_;
        return character_class(begin);
      case '(':
        ++pos_;
        return group(depth, begin);
      case '\\':
        // atom_escape starts at the backslash itself, since it records it as `begin`.
        return atom_escape();
      default:
        // The decoded value is not needed; failure is recorded through fail().
        literal_character();
    }
  }

  // One UTF-8 character kept as written.
  std::optional<char32_t> literal_character() {
    // A length of 0 means the bytes at pos_ are not a valid UTF-8 sequence; otherwise pos_ moves
    // past the whole sequence.
    std::size_t length = json::utf8_sequence_length(text_.substr(pos_));
    if (length == 0) {
      fail("pattern is not UTF-8");
      return std::nullopt;
    }
    char32_t c = decode_utf8(text_.substr(pos_), length);
    pos_ += length;
    return c;
  }

  // "(?:" is non-capturing and "(?<name>" captures. Any other "(?" fails here, because lookarounds
  // were already taken by term. A plain "(" goes straight to the body.
  void group(std::size_t depth, std::size_t begin) {
    if (eat('?')) {
      if (eat(':')) return group_body(depth);
      if (!eat('<')) return fail("invalid group");
      std::string_view name = group_name();
      if (failed()) return;
      // Duplicates are found against names seen so far in this pass, not against the pre-scan
      // list.
      if (std::find(defined_names_.begin(), defined_names_.end(), name) != defined_names_.end()) {
        return fail("duplicate group name");
      }
      // Stores a view into the pattern text.
      defined_names_.push_back(name);
      // Back references go by number, so the name is not needed by either engine.
      writer_.replace(begin, pos_, "(");
    }
    group_body(depth);
  }

  void group_body(std::size_t depth) {
    // Bounds this parser's recursion. The same limit is given to PCRE2 when compiling.
    if (depth + 1 > kMaxRegexNesting) return fail("groups nested too deeply");
    disjunction(depth + 1);
    if (!failed() && !eat(')')) fail("missing ')'");
  }

  // An identifier closed by ">", which is consumed.
  std::string_view group_name() {
    // ASCII letters, "_" and "$" are accepted anywhere and digits everywhere but first. Any valid
    // UTF-8 non-ASCII character is accepted without further checks.
    std::size_t start = pos_;
    while (!at_end() && peek() != '>') {
      std::size_t at = pos_;
      char c = peek();
      bool first = at == start;
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!literal_character()) return {};
        continue;
      }
      if (!(is_ascii_letter(c) || c == '_' || c == '$' || (is_ascii_digit(c) && !first))) {
        fail("invalid group name");
        return {};
      }
      ++pos_;
    }
    std::string_view name = text_.substr(start, pos_ - start);
    // An empty name or a missing ">" fails, as in "(?<>a)" or "(?<ab". The name is returned even
    // then, so callers check failed().
    if (name.empty() || !eat('>')) fail("invalid group name");
    return name;
  }

  // At a "\" outside brackets.
  void atom_escape() {
    // `begin` is the position of the backslash.
    std::size_t begin = pos_++;
    if (at_end()) return fail("pattern ends with '\\'");
    char c = peek();
    // A decimal back reference stays as written but must not exceed the pre-scan count, so "(a)\2"
    // fails. "\0" is a character escape.
    if (is_ascii_digit(c) && c != '0') {
      if (read_count() > group_count_) fail("back reference to a missing group");
      return;
    }
    // Resolved against the pre-scan names so forward references work. "(?<x>a)\k<x>" becomes
    // "(a)\g{1}".
    if (c == 'k') {
      ++pos_;
      if (!eat('<')) return fail("invalid named reference");
      std::string_view name = group_name();
      if (failed()) return;
      auto found = std::find_if(group_names_.begin(), group_names_.end(),
                                [&](const auto& entry) { return entry.first == name; });
      if (found == group_names_.end()) return fail("back reference to a missing group name");
      return writer_.replace(begin, pos_, fmt::format("\\g{{{}}}", found->second));
    }
    // \d becomes "[0-9]", \D becomes "[^0-9]", and \s and \S become brackets around the space
    // items.
    if (is_class_escape(c)) {
      ++pos_;
      bool negated = is_negated_class_escape(c);
      return writer_.replace(begin, pos_,
                             fmt::format("[{}{}]", negated ? "^" : "", class_escape_items(c)));
    }
    if (c == 'p' || c == 'P') {
      std::optional<std::string> property = property_escape();
      if (property) writer_.replace(begin, pos_, *property);
      return;
    }
    std::optional<char32_t> single = character_escape(false, begin);
    if (single && is_surrogate(*single)) writer_.replace(begin, pos_, kNothing);
  }

  // After "\p" or "\P": the property in the names both engines know.
  std::optional<std::string> property_escape() {
    // Called with pos_ on "p" or "P"; "P" negates.
    bool negated = peek() == 'P';
    ++pos_;
    if (!eat('{')) {
      fail("invalid property name");
      return std::nullopt;
    }
    // The body is everything up to the first "}". pos_ moves past it only on success.
    std::size_t close = text_.find('}', pos_);
    if (close == std::string_view::npos) {
      fail("invalid property name");
      return std::nullopt;
    }
    std::string_view body = text_.substr(pos_, close - pos_);
    std::optional<std::string_view> name;
    std::size_t equals = body.find('=');
    if (equals == std::string_view::npos) {
      // A general category, else a binary property, which the engine knows or rejects.
      name = general_category(body);
      if (!name && is_property_word(body)) name = body;
    } else {
      std::string_view key = body.substr(0, equals);
      std::string_view value = body.substr(equals + 1);
      // "\p{gc=Letter}" gives "\p{L}".
      if (key == "General_Category" || key == "gc") {
        name = general_category(value);
      } else if ((key == "Script" || key == "sc" || key == "Script_Extensions" || key == "scx") &&
                 is_property_word(value)) {
        name = value;
      }
    }
    // Unknown keys, unknown categories and non-word values all fail.
    if (!name) {
      fail("invalid property name");
      return std::nullopt;
    }
    pos_ = close + 1;
    return fmt::format("\\{}{{{}}}", negated ? 'P' : 'p', *name);
  }

  // After a "\" at `begin` that starts a character escape; records a replacement when the
  // engines would read the text differently. None after reporting an error.
  std::optional<char32_t> character_escape(bool in_class, std::size_t begin,
                                           std::optional<std::string>* replacement = nullptr) {
    // Inside brackets the text goes to the item rather than the Writer. The class may later be
    // rewritten as a whole, and Writer calls must stay in source order.
    auto replace = [&](std::string text) {
      if (replacement) {
        *replacement = std::move(text);
      } else {
        writer_.replace(begin, pos_, text);
      }
    };
    // c is the byte after the backslash, and pos_ moves past it before any case runs.
    char c = peek();
    ++pos_;
    if (std::optional<char32_t> control = control_escape(c)) {
      // PCRE2 reads \v as a class of vertical space.
      if (c == 'v') replace(hex_escape(U'\v'));
      return control;
    }
    switch (c) {
      // Inside brackets \b is a backspace. Outside them, term has already taken \b as a boundary.
      case 'b':
        if (!in_class) break;
        replace(hex_escape(U'\b'));
        return U'\b';
      // "\0" not followed by a digit is NUL, written "\x{0}". "\01" fails.
      case '0':
        if (is_ascii_digit(peek())) break;
        replace(hex_escape(0));
        return 0;
      case 'c': {
        if (!is_ascii_letter(peek())) break;
        // The letter's low five bits: "\cJ" gives 'J' & 0x1F = 0x0A, written as that raw byte.
        // "\c" without a letter fails.
        char32_t control = static_cast<char32_t>(peek()) & 0x1F;
        ++pos_;
        replace(std::string(1, static_cast<char>(control)));
        return control;
      }
      case 'x': {
        std::optional<char32_t> value = hex_digits(0, 2);
        // On success the two digits are skipped and the text stays as written.
        if (!value) break;
        pos_ += 2;
        return value;
      }
      case 'u': {
        std::optional<char32_t> value = unicode_escape();
        // Surrogates are returned unrewritten so the caller can decide: an atom becomes kNothing,
        // and a class becomes a set.
        if (value && !is_surrogate(*value)) replace(hex_escape(*value));
        return value;
      }
      default: {
        // Other ASCII letters and digits, such as "\a" or "\1" inside brackets, are invalid
        // escapes.
        if (is_ascii_alnum(c)) break;
        // Escaped ASCII punctuation such as "\." or "\-" stays as written.
        if (static_cast<unsigned char>(c) < 0x80) return static_cast<char32_t>(c);
        // An escaped non-ASCII character is itself; neither engine takes the escape.
        --pos_;
        std::optional<char32_t> value = literal_character();
        if (value) {
          std::string text;
          append_utf8(text, *value);
          replace(std::move(text));
        }
        return value;
      }
    }
    // The error points just past the backslash, whatever a failed case had consumed.
    pos_ = begin + 1;
    fail("invalid escape");
    return std::nullopt;
  }

  std::optional<ClassItem> class_atom() {
    // Running out of text inside brackets means no "]" closed the class.
    if (at_end()) {
      fail("missing ']'");
      return std::nullopt;
    }
    ClassItem item;
    item.begin = pos_;
    if (peek() != '\\') {
      std::optional<char32_t> c = literal_character();
      if (!c) return std::nullopt;
      item.first = item.last = *c;
      // "[" may open a POSIX class or a nested class in the engines.
      if (*c == '[') item.replacement = "\\[";
    } else {
      ++pos_;
      if (at_end()) {
        fail("pattern ends with '\\'");
        return std::nullopt;
      }
      char c = peek();
      // Only the letter is recorded here; character_class decides how to write it.
      if (is_class_escape(c)) {
        ++pos_;
        item.kind = ClassItem::Kind::Escape;
        item.escape = c;
      } else if (c == 'p' || c == 'P') {
        item.kind = ClassItem::Kind::Property;
        item.replacement = property_escape();
        if (!item.replacement) return std::nullopt;
      } else {
        // in_class is true, so "\b" means backspace and any rewrite lands in item.replacement.
        std::optional<char32_t> single = character_escape(true, item.begin, &item.replacement);
        if (!single) return std::nullopt;
        item.first = item.last = *single;
      }
    }
    item.end = pos_;
    return item;
  }

  // After "[" at `begin`.
  void character_class(std::size_t begin) {
    bool negated = eat('^');
    std::vector<ClassItem> items;
    bool as_set = false;
    // A "]" right after "[" or "[^" closes an empty class: "[]" matches nothing and "[^]" matches
    // anything.
    while (!eat(']')) {
      std::optional<ClassItem> low = class_atom();
      if (!low) return;
      // "-" forms a range only when something other than "]" follows, so "[a-]" holds "a" and "-".
      if (peek() == '-' && has(1) && peek(1) != ']') {
        ++pos_;
        std::optional<ClassItem> high = class_atom();
        if (!high) return;
        // Ranges with a class or property escape at either end, such as "[\d-z]", are rejected.
        if (low->kind != ClassItem::Kind::Single || high->kind != ClassItem::Kind::Single) {
          return fail("invalid class range");
        }
        if (high->first < low->first) return fail("class range out of order");
        if (is_surrogate(low->first) || is_surrogate(high->first)) as_set = true;
        // The low item carries the whole range. The high item is kept so its own rewrite can still
        // be written over its span, and set mode skips it.
        low->last = high->first;
        high->range_end = true;
        items.push_back(std::move(*low));
        items.push_back(std::move(*high));
        continue;
      }
      // A negated escape such as "[\D]" cannot be spliced in as bare items, so the class is
      // rebuilt from ranges.
      if (low->kind == ClassItem::Kind::Escape && is_negated_class_escape(low->escape))
        as_set = true;
      if (low->kind == ClassItem::Kind::Single && is_surrogate(low->first)) as_set = true;
      items.push_back(std::move(*low));
    }
    if (items.empty()) as_set = true;
    if (as_set) return writer_.replace(begin, pos_, class_as_set(negated, items));
    // Items are in source order, so Writer calls stay ordered: "[\dx]" becomes "[0-9x]", and items
    // without a replacement stay as written.
    for (const ClassItem& item : items) {
      if (item.kind == ClassItem::Kind::Escape) {
        writer_.replace(item.begin, item.end, class_escape_items(item.escape));
      } else if (item.replacement) {
        writer_.replace(item.begin, item.end, *item.replacement);
      }
    }
  }

  // The class written as its code-point ranges (and property escapes), for contents that
  // no item-by-item rewrite can express: negated class escapes, surrogates, no items.
  std::string class_as_set(bool negated, const std::vector<ClassItem>& items) {
    Ranges ranges;
    std::string properties;
    for (const ClassItem& item : items) {
      switch (item.kind) {
        case ClassItem::Kind::Single:
          if (!item.range_end) ranges.push_back({item.first, item.last});
          break;
        case ClassItem::Kind::Escape: {
          // Dereferenced without a check because escape always holds a letter accepted by
          // is_class_escape.
          Ranges escaped = *class_escape_ranges(item.escape);
          ranges.insert(ranges.end(), escaped.begin(), escaped.end());
          break;
        }
        case ClassItem::Kind::Property:
          properties += *item.replacement;
          break;
      }
    }
    // Ranges are normalized first, and surrogate ends are then trimmed from the sorted result.
    normalize(ranges);
    ranges = without_surrogate_ends(ranges);
    if (ranges.empty() && properties.empty()) {
      return std::string(negated ? kAnything : kNothing);
    }
    std::string out = negated ? "[^" : "[";
    for (const CodePointRange& range : ranges) {
      append_class_char(out, range.first);
      if (range.last != range.first) {
        // Neighbours are written without "-": 0x61..0x63 gives "a-c" and 0x61..0x62 gives "ab".
        if (range.last != range.first + 1) out.push_back('-');
        append_class_char(out, range.last);
      }
    }
    // Properties go inside the same brackets, so a leading "^" negates them too.
    out += properties;
    out.push_back(']');
    return out;
  }

  Writer writer_;
  // From the pre-scan; bounds numeric back references.
  std::uint32_t group_count_ = 0;
  // Pre-scan names with their group numbers, used to resolve \k. Views into the pattern.
  std::vector<std::pair<std::string_view, std::uint32_t>> group_names_;
  // Names defined so far in the main pass, used only to catch duplicates.
  std::vector<std::string_view> defined_names_;
};

// ---- engines

std::string pcre2_message(int code) {
  std::array<PCRE2_UCHAR, 256> buffer{};
  int length = pcre2_get_error_message(code, buffer.data(), buffer.size());
  // A negative length, as for an unknown code, falls back to the bare number.
  if (length < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer.data()),
                     static_cast<std::size_t>(length));
}

template <typename Variant>
const Variant* options_of(const PatternOptions& options) {
  // Null when the options hold the other engine's variant, and the caller then uses its defaults.
  return std::get_if<Variant>(&options.engine);
}

std::uint32_t clamp_u32(std::uint64_t value) {
  // Values above the 32-bit range saturate: 2^33 gives 4294967295.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// Recognizes shapes that need no engine. "^foo$" gives Exact "foo", "^foo" gives Prefix "foo",
// "^$" gives Exact "", and "^(b|a\.c)$" gives Alternatives {"a.c", "b"}. "foo" and "" give none.
std::optional<PatternKind> classify_pattern(std::string_view pattern) {
  if (pattern.empty()) return std::nullopt;
  if (pattern == "^\\S*$") return PatternKind{PatternKind::NoWhitespace{}};
  // "^(a)|(b)$" also fits this frame, but its inner text "a)|(b" holds ")" and "(", so
  // read_literal rejects it.
  if (pattern.size() >= 4 && pattern.starts_with("^(") && pattern.ends_with(")$")) {
    std::string_view inner = pattern.substr(2, pattern.size() - 4);
    std::vector<std::string> literals;
    while (true) {
      std::size_t bar = inner.find('|');
      // With a null flag, a "$" inside an alternative is rejected. An empty alternative, as in
      // "^(|a)$", yields "".
      std::optional<std::string> literal = read_literal(inner.substr(0, bar), nullptr);
      if (!literal) return std::nullopt;
      literals.push_back(std::move(*literal));
      if (bar == std::string_view::npos) break;
      inner.remove_prefix(bar + 1);
    }
    // Sorting makes "^(b|a)$" and "^(a|b)$" give the same kind.
    std::sort(literals.begin(), literals.end());
    return PatternKind{PatternKind::Alternatives{std::move(literals)}};
  }
  if (pattern.front() != '^') return std::nullopt;
  bool exact = false;
  std::optional<std::string> literal = read_literal(pattern.substr(1), &exact);
  if (!literal) return std::nullopt;
  if (exact) return PatternKind{PatternKind::Exact{std::move(*literal)}};
  return PatternKind{PatternKind::Prefix{std::move(*literal)}};
}

std::expected<TranslatedPattern, RegexSyntaxError> translate_ecma_pattern(
    std::string_view pattern) {
  // Each call builds a fresh translator and consumes it.
  return Translator(pattern).run();
}

std::expected<std::shared_ptr<const BacktrackingRegex>, std::string> BacktrackingRegex::build(
    std::string_view translated, const PatternOptions& options) {
  // Limits are null when the options are for the automaton engine, and then only the defaults
  // apply.
  const auto* limits = options_of<PatternOptions::Backtracking>(options);
  std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> compile_context(
      pcre2_compile_context_create(nullptr), &pcre2_compile_context_free);
  // Memory running out is never a fault of the pattern.
  if (!compile_context) throw std::bad_alloc();
  pcre2_set_parens_nest_limit(compile_context.get(), kMaxRegexNesting);

  int error = 0;
  PCRE2_SIZE offset = 0;
  // ECMA-262 "$" never matches before a final newline, and a reference to a group that has
  // not matched matches the empty text.
  std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code(
      pcre2_compile(
          reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
          PCRE2_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C,
          &error, &offset, compile_context.get()),
      &pcre2_code_free);
  // The error offset goes unused. Heap failure is raised as bad_alloc, and every other code
  // becomes its message.
  if (!code) {
    if (error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
    return std::unexpected(pcre2_message(error));
  }
  // PCRE2_INFO_SIZE is the compiled size in bytes.
  if (limits && limits->size_limit) {
    std::size_t size = 0;
    pcre2_pattern_info(code.get(), PCRE2_INFO_SIZE, &size);
    if (size > *limits->size_limit) return std::unexpected("compiled pattern exceeds size limit");
  }

  // Without JIT support this fails and searches run in the interpreter.
  pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> match_context(
      pcre2_match_context_create(nullptr), &pcre2_match_context_free);
  if (!match_context) throw std::bad_alloc();
  // A limit beyond what the engine takes would let one pattern hang a whole test run.
  std::uint32_t steps = kDefaultBacktrackLimit;
  // A backtrack_limit above the 32-bit range is ignored, so 5000000000 leaves the default in
  // place.
  if (limits && limits->backtrack_limit &&
      *limits->backtrack_limit <= std::numeric_limits<std::uint32_t>::max()) {
    steps = static_cast<std::uint32_t>(*limits->backtrack_limit);
  }
  pcre2_set_match_limit(match_context.get(), steps);
  if (limits && limits->dfa_size_limit) {
    // PCRE2's heap limit is in kibibytes. A 10485760-byte limit gives 10240, and 500 bytes gives
    // 0, which is raised to 1.
    pcre2_set_heap_limit(match_context.get(),
                         std::max<std::uint32_t>(1, clamp_u32(*limits->dfa_size_limit / 1024)));
  }
  // The code and match context are released from their guards only here, after every failure path,
  // and the destructor frees them.
  return std::shared_ptr<const BacktrackingRegex>(
      new BacktrackingRegex(code.release(), match_context.release()));
}

BacktrackingRegex::~BacktrackingRegex() {
  pcre2_match_context_free(context_);
  pcre2_code_free(code_);
}

namespace {

// One match block per thread, kept: a search only needs whether it matched, and a fresh
// block would cost an allocation per search.
struct MatchBlock {
  // Created by the first search on each thread.
  pcre2_match_data* data = nullptr;
  ~MatchBlock() {
    if (data != nullptr) pcre2_match_data_free(data);
  }
};
json::ThreadOwned<MatchBlock> match_blocks;

}  // namespace

PatternSearchResult BacktrackingRegex::search(std::string_view subject) const {
  MatchBlock& block = match_blocks.get_or_throw();
  // One that could not be made is asked for again by the next search.
  if (block.data == nullptr) block.data = pcre2_match_data_create(1, nullptr);
  if (block.data == nullptr) throw std::bad_alloc();
  auto match = [&](std::uint32_t options) {
    return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       options, block.data, context_);
  };
  int rc = match(0);
  // The JIT's fixed stack runs out on long subjects the interpreter handles on the heap.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = match(PCRE2_NO_JIT);
  // Any non-negative code is a match; 0 only means the pair did not fit.
  if (rc >= 0) return true;
  if (rc == PCRE2_ERROR_NOMATCH) return false;
  // Memory running out says nothing of the subject (a heap limit hit is an error of its own).
  if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  // Other failures, such as hitting the match or heap limit, are reported with position 0.
  return std::unexpected(PatternSearchError{PatternFailure::Execution, 0, pcre2_message(rc)});
}

std::expected<std::shared_ptr<const AutomatonRegex>, std::string> AutomatonRegex::build(
    std::string_view translated, const PatternOptions& options) {
  // Limits are null when the options are for the backtracking engine.
  const auto* limits = options_of<PatternOptions::Automaton>(options);
  std::uint64_t size = kDefaultAutomatonSizeLimit;
  std::uint64_t dfa = kDefaultAutomatonDfaSizeLimit;
  if (limits && limits->size_limit) size = *limits->size_limit;
  if (limits && limits->dfa_size_limit) dfa = *limits->dfa_size_limit;
  RE2::Options re2_options;
  // Errors come back through error() rather than the log.
  re2_options.set_log_errors(false);
  re2_options.set_encoding(RE2::Options::EncodingUTF8);
  // RE2 rejects back references and lookarounds, so a translated pattern using them fails to build
  // with RE2's message.
  re2_options.set_never_capture(true);
  // RE2 has one memory budget and gives two thirds of it to the program, the rest to its
  // DFAs; the budget keeps the program within `size` and the whole within `size + dfa`.
  constexpr std::uint64_t kMaxMem = std::numeric_limits<std::int32_t>::max();
  size = std::min(size, kMaxMem);
  dfa = std::min(dfa, kMaxMem);
  // size 8 MiB with dfa 2 MiB gives min(12, 10) = 10 MiB; size 8 MiB with dfa 8 MiB gives min(12,
  // 16) = 12 MiB. The clamp above keeps size * 3 / 2 from overflowing.
  re2_options.set_max_mem(static_cast<std::int64_t>(std::min(size * 3 / 2, size + dfa)));
  auto regex =
      std::make_unique<RE2>(re2::StringPiece(translated.data(), translated.size()), re2_options);
  if (!regex->ok()) return std::unexpected(regex->error());
  return std::shared_ptr<const AutomatonRegex>(new AutomatonRegex(std::move(regex)));
}

AutomatonRegex::AutomatonRegex(std::unique_ptr<re2::RE2> regex) noexcept
    : regex_(std::move(regex)) {}
AutomatonRegex::~AutomatonRegex() = default;

PatternSearchResult AutomatonRegex::search(std::string_view subject) const {
  // An unanchored search anywhere in the subject, as ECMA "pattern" means. This engine never
  // reports an execution error.
  return RE2::PartialMatch(re2::StringPiece(subject.data(), subject.size()), *regex_);
}

std::shared_ptr<const std::string> PatternCache::translate(std::string_view pattern) {
  // A hit returns the cached translation, which is null for an invalid pattern.
  if (auto found = entries_.find(pattern); found != entries_.end()) {
    return found->second.translated;
  }
  std::shared_ptr<const std::string> translated;
  // The syntax error is dropped. The pattern is cached with a null translation so later lookups
  // skip translating it again.
  if (auto result = translate_ecma_pattern(pattern)) {
    translated = std::make_shared<const std::string>(result->text());
  }
  // Both engine slots start empty and are filled by compile.
  entries_[pattern] = PatternCacheEntry{translated, nullptr, nullptr};
  return translated;
}

template <PatternRegex Engine>
std::shared_ptr<const Engine> PatternCache::compile(const PatternOptions& options,
                                                    std::string_view pattern) {
  std::shared_ptr<const std::string> translated = translate(pattern);
  if (!translated) return nullptr;
  // translate has just found or inserted the entry, so the lookup cannot miss.
  PatternCacheEntry& entry = entries_.find(pattern)->second;
  std::shared_ptr<const Engine>* slot;
  if constexpr (std::is_same_v<Engine, BacktrackingRegex>) {
    slot = &entry.backtracking;
  } else {
    slot = &entry.automaton;
  }
  // Options only matter for the first successful build; later calls return that engine whatever
  // options they pass.
  if (*slot) return *slot;
  auto built = Engine::build(*translated, options);
  // Build failures are not stored, so the next call tries again.
  if (!built) return nullptr;
  *slot = std::move(*built);
  return *slot;
}

// Explicit instantiations for the two engines this file defines.
template std::shared_ptr<const BacktrackingRegex> PatternCache::compile<BacktrackingRegex>(
    const PatternOptions&, std::string_view);
template std::shared_ptr<const AutomatonRegex> PatternCache::compile<AutomatonRegex>(
    const PatternOptions&, std::string_view);

// Null when the pattern has never been translated.
const PatternCacheEntry* PatternCache::find(std::string_view pattern) const {
  auto found = entries_.find(pattern);
  return found == entries_.end() ? nullptr : &found->second;
}

BoxedValidationError invalid_pattern_error(Location schema_location, const json::Value& pattern) {
  // Reports the offending pattern value under "regex", with an empty evaluation path and an empty
  // instance location.
  return ValidationError::format(std::move(schema_location), EvaluationPath(), empty_location(),
                                 pattern, "regex");
}

}  // namespace palomint::jsonschema
