/*
 * Tests the regex layer from pattern text to match result. classify_pattern spots patterns that
 * have a literal shape. translate_ecma_pattern rewrites ECMA-262 syntax into the text the two
 * engines read, or refuses the pattern. BacktrackingRegex and AutomatonRegex are built from that
 * translated text and must match as ECMAScript would, within their size and step limits.
 * PatternCache keeps translations and compiled engines keyed by the original pattern text, and
 * invalid_pattern_error builds the schema error for a pattern that does not translate.
 */
#include "jsonschema/regex/regex.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.h"

namespace palomint::jsonschema {
namespace {

using Kind = PatternKind;
using testing::ReadableName;

// One classification row, where expected is nullopt when the pattern has no recognised shape.
struct ClassifyCase {
  std::string_view pattern;
  std::optional<PatternKind> expected;
};

// Found by gtest through argument-dependent lookup, so a failing instance is printed as just its
// pattern.
void PrintTo(const ClassifyCase& c, std::ostream* os) {
  *os << c.pattern;
}

class ClassifyPatternTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyPatternTest, RecognisesLiteralShapes) {
  EXPECT_EQ(classify_pattern(GetParam().pattern), GetParam().expected) << GetParam().pattern;
}

// Alternatives come back sorted and keep duplicates, so "^(b|a|b)$" gives a, b, b. Any unescaped
// metacharacter inside a branch, any text after the closing $, any non-ASCII byte or any escape
// other than a plain punctuation escape leaves the pattern unclassified. A missing $ gives Prefix
// rather than Exact.
const ClassifyCase kClassifyCases[] = {
    {"", std::nullopt},
    {"^\\S*$", Kind{Kind::NoWhitespace{}}},
    {"^\\S+$", std::nullopt},
    {"^(b|a|c)$", Kind{Kind::Alternatives{{"a", "b", "c"}}}},
    {"^(a|\\.)$", Kind{Kind::Alternatives{{".", "a"}}}},
    {"^(b|a|b)$", Kind{Kind::Alternatives{{"a", "b", "b"}}}},
    {"^()$", Kind{Kind::Alternatives{{""}}}},
    {"^(a||b)$", Kind{Kind::Alternatives{{"", "a", "b"}}}},
    {"^(a|b.c)$", std::nullopt},
    {"^(a\\|b)$", std::nullopt},
    {"^(a|b$)$", std::nullopt},
    {"^abc", Kind{Kind::Prefix{"abc"}}},
    {"^abc$", Kind{Kind::Exact{"abc"}}},
    {"^a\\.b$", Kind{Kind::Exact{"a.b"}}},
    {"^a/b-c_d\\$", Kind{Kind::Prefix{"a/b-c_d$"}}},
    {"^", Kind{Kind::Prefix{""}}},
    {"^$", Kind{Kind::Exact{""}}},
    {"^a.b$", std::nullopt},
    {"^a$b", std::nullopt},
    {"^a$$", std::nullopt},
    {"abc", std::nullopt},
    {"^\xC3\xA9$", std::nullopt},
    {"^a\\", std::nullopt},
    {"^a\\d", std::nullopt},
};

// Each row of kClassifyCases becomes one instance of ClassifyPatternTest.
INSTANTIATE_TEST_SUITE_P(Shapes, ClassifyPatternTest, ::testing::ValuesIn(kClassifyCases),
                         ReadableName{});

// One translation row, with the expected engine text or nullopt when translation must fail.
struct TranslateCase {
  std::string_view pattern;
  std::optional<std::string_view> expected;  // none: the pattern does not translate
};

void PrintTo(const TranslateCase& c, std::ostream* os) {
  *os << c.pattern;
}

class TranslateTableTest : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(TranslateTableTest, RewritesForTheEngines) {
  const TranslateCase& c = GetParam();
  auto result = translate_ecma_pattern(c.pattern);
  // Agreement on success is asserted first, so result and *c.expected are dereferenced only when
  // both exist. The message shows the produced text when translation succeeded unexpectedly.
  ASSERT_EQ(result.has_value(), c.expected.has_value())
      << c.pattern << (result ? " gave " + std::string(result->text()) : " failed");
  if (!result) return;
  EXPECT_EQ(result->text(), *c.expected) << c.pattern;
  // Nothing to change means the pattern itself comes back, not a copy.
  if (*c.expected == c.pattern) {
    EXPECT_EQ(result->text().data(), c.pattern.data());
  }
}

// The class items that \s expands to in the engines' \x{...} syntax; \S uses the same items inside
// a negated class.
constexpr std::string_view kSpaceItems =
    "\\x{9}-\\x{D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}"
    "\\x{3000}\\x{FEFF}";

// \d and \w become ASCII classes. Inside a class that also holds other items, or that is negated,
// a negated shorthand becomes explicit code point ranges, so "[\\D]" lists everything except the
// digits 0-9. Named groups become numbered \g{n} references, and a forward reference is allowed. A
// lone surrogate or an empty class becomes a class that matches nothing. A surrogate pair is
// joined into one code point. Braces that do not form a quantifier are escaped.
const TranslateCase kTranslateCases[] = {
    {"^[a-z]+(?:-[a-z0-9]+)*$", "^[a-z]+(?:-[a-z0-9]+)*$"},
    {"^\\d{3}$", "^[0-9]{3}$"},
    {"\\D", "[^0-9]"},
    {"\\w\\W", "[A-Za-z0-9_][^A-Za-z0-9_]"},
    {"^\\d+-[\\w.]$", "^[0-9]+-[A-Za-z0-9_.]$"},
    {"[\\d-]", "[0-9-]"},
    {"[\\D]", "[\\x{0}-\\x{2F}\\x{3A}-\\x{10FFFF}]"},
    {"[^a\\W]", "[^\\x{0}-\\x{2F}\\x{3A}-\\x{40}\\x{5B}-\\x{5E}\\x{60}a\\x{7B}-\\x{10FFFF}]"},
    {".", "[^\\n\\r\\x{2028}\\x{2029}]"},
    {"\\cM", "\r"},
    {"\\cj", "\n"},
    {"\\c1", std::nullopt},
    {"[\\cA]", "[\x01]"},
    {"a\\ab", std::nullopt},
    {"[\\a]", std::nullopt},
    {"(?=\\d)\\w", "(?=[0-9])[A-Za-z0-9_]"},
    {"(a)\\1", "(a)\\1"},
    {"\\2(a)", std::nullopt},
    {"\\1(a)", "\\1(a)"},
    {"(?<year>\\d{4})-\\k<year>", "([0-9]{4})-\\g{1}"},
    {"\\k<x>(?<x>a)", "\\g{1}(a)"},
    {"\\k<y>(?<x>a)", std::nullopt},
    {"(?<x>a)(?<x>b)", std::nullopt},
    {"\\u0041\\u{1F600}", "\\x{41}\\x{1F600}"},
    {"\\uD83D\\uDE00", "\\x{1F600}"},
    {"a\\uD800", "a[^\\x{0}-\\x{10FFFF}]"},
    {"[\\uD800a]", "[a]"},
    {"[]", "[^\\x{0}-\\x{10FFFF}]"},
    {"[^]", "[\\x{0}-\\x{10FFFF}]"},
    {"\\v\\0", "\\x{B}\\x{0}"},
    {"\\01", std::nullopt},
    {"[\\b]", "[\\x{8}]"},
    {"[\\B]", std::nullopt},
    {"[[:alpha:]]", "[\\[:alpha:]\\]"},
    {"a{,5}}", "a\\{,5\\}\\}"},
    {"a{2,1}", std::nullopt},
    {"a{2,}?b{3}", "a{2,}?b{3}"},
    {"a**", std::nullopt},
    {"^*", std::nullopt},
    {"(?=a)*", std::nullopt},
    {"a|*", std::nullopt},
    {"(?i)a", std::nullopt},
    {"(", std::nullopt},
    {")", std::nullopt},
    {"[", std::nullopt},
    {"a\\", std::nullopt},
    {"[z-a]", std::nullopt},
    {"[\\d-z]", std::nullopt},
    {"[a-\\w]", std::nullopt},
    {"\\p{Letter}cole", "\\p{L}cole"},
    {"\\P{digit}[\\p{gc=Lu}\\d]", "\\P{Nd}[\\p{Lu}0-9]"},
    {"\\p{Script=Greek}", "\\p{Greek}"},
    {"\\p{Foo=Bar}", std::nullopt},
    {"\\p{}", std::nullopt},
    {"\\p{L", std::nullopt},
    {"\\/\\_\\xe9\\\xC3\xA9", "\\/\\_\\xe9\xC3\xA9"},
    {"\xF0\x9F\x90\xB2*", "\xF0\x9F\x90\xB2*"},
    {"a\xFF", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, TranslateTableTest, ::testing::ValuesIn(kTranslateCases),
                         ReadableName{});

// The \s and \S texts are long enough to be built here rather than spelled in the table.
TEST(TranslateTest, WhiteSpaceEscapesCoverEcmaWhiteSpace) {
  // Each call assumes translation succeeds. Inside a class, as in "[\\s-]", the space items are
  // spliced in ahead of the trailing '-'.
  EXPECT_EQ(translate_ecma_pattern("\\s")->text(), "[" + std::string(kSpaceItems) + "]");
  EXPECT_EQ(translate_ecma_pattern("\\S")->text(), "[^" + std::string(kSpaceItems) + "]");
  EXPECT_EQ(translate_ecma_pattern("[\\s-]")->text(), "[" + std::string(kSpaceItems) + "-]");
}

TEST(TranslateTest, NestingIsBounded) {
  // For example, nested(3) gives "(((a)))".
  auto nested = [](std::size_t depth) {
    return std::string(depth, '(') + "a" + std::string(depth, ')');
  };
  // Exactly kMaxRegexNesting groups must translate and still build in both engines; one more level
  // is refused.
  std::string pattern = nested(kMaxRegexNesting);
  auto deepest = translate_ecma_pattern(pattern);
  ASSERT_TRUE(deepest);
  EXPECT_TRUE(BacktrackingRegex::build(deepest->text(), PatternOptions{}));
  EXPECT_TRUE(AutomatonRegex::build(deepest->text(), PatternOptions{}));
  EXPECT_FALSE(translate_ecma_pattern(nested(kMaxRegexNesting + 1)));
  // Very long runs of unclosed '(' or '[' are refused too, which covers both groups and classes.
  EXPECT_FALSE(translate_ecma_pattern(std::string(100'000, '(')));
  EXPECT_FALSE(translate_ecma_pattern(std::string(100'000, '[')));
}

// Both scanners read the same dialect: what one refuses, the other refuses too.
TEST(TranslateTest, AcceptsWhatTheSyntaxTreeParserAccepts) {
  // Only acceptance is compared here: each pattern must be accepted by both translate_ecma_pattern
  // and parse_regex, or by neither.
  for (std::string_view pattern : {"a{",          "a{1",         "}",         "]",
                                   "\\-",         "[\\-]",       "a{1,2}{3}", "(?:)",
                                   "a|",          "|",           "()\\1",     "\\8",
                                   "\\k<a>",      "(?<a1>x)",    "(?<1a>x)",  "(?<$>x)\\k<$>",
                                   "\\u{110000}", "\\u{10FFFF}", "\\x4",      "\\c",
                                   "[\\c]",       "\\q",         "(?<=a)b",   "(?!a)?",
                                   "\\b+",        "[a-]",        "[-a]",      "[--a]",
                                   "[a-b-c]",     "[\\d-\\w]",   "\\0",       "\\00",
                                   "[\\0]",       "\\u12",       "\\u{}",     "(?<a>",
                                   "(?<>a)"}) {
    EXPECT_EQ(translate_ecma_pattern(pattern).has_value(), parse_regex(pattern).has_value())
        << pattern;
  }
}

// BacktrackingOnly marks rows whose translated pattern uses backreferences or look-around, which
// the automaton must refuse to build.
enum class Engines { Both, BacktrackingOnly };

struct MatchCase {
  std::string_view pattern;
  std::string_view subject;
  bool matches;
  Engines engines = Engines::Both;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.pattern << " on " << c.subject << (c.matches ? " matches" : " no match");
}

class EngineMatchTest : public ::testing::TestWithParam<MatchCase> {};

// What each engine makes of a translated pattern is ECMA-262's meaning of the original.
TEST_P(EngineMatchTest, MatchesAsEcmaScript) {
  const MatchCase& c = GetParam();
  auto translated = translate_ecma_pattern(c.pattern);
  ASSERT_TRUE(translated) << c.pattern;
  auto backtracking = BacktrackingRegex::build(translated->text(), PatternOptions{});
  ASSERT_TRUE(backtracking) << c.pattern << ": " << backtracking.error();
  EXPECT_EQ((*backtracking)->search(c.subject), c.matches) << c.pattern;
  auto automaton = AutomatonRegex::build(translated->text(), PatternOptions{});
  // The backtracking engine is always checked first. For BacktrackingOnly rows, the test expects
  // the automaton build to fail and stops there.
  if (c.engines == Engines::BacktrackingOnly) {
    EXPECT_FALSE(automaton) << c.pattern;
    return;
  }
  ASSERT_TRUE(automaton) << c.pattern << ": " << automaton.error();
  EXPECT_EQ((*automaton)->search(c.subject), c.matches) << c.pattern;
}

// Subjects are UTF-8. \d and \w stay ASCII-only, so a non-ASCII digit that ^\p{digit}+$ accepts
// fails ^\d$. "." excludes the line terminators but accepts a four-byte character. A backreference
// to a group that did not take part matches the empty string, so "^(?:(a)|b)\\1$" matches "b".
const MatchCase kMatchCases[] = {
    {"b", "abc", true},
    {"^abc$", "abc\n", false},
    {"^\\d$", "\xE0\xA7\xAA", false},
    {"\\wcole",
     "l'\xC3\xA9"
     "cole",
     false},
    {"\\p{Letter}cole",
     "l'\xC3\xA9"
     "cole",
     true},
    {"^\\p{digit}+$", "\xE0\xA7\xAA\xE0\xA7\xA8", true},
    {"^\\s$", "\xE2\x80\x80", true},
    {"^\\s$", "\xE2\x80\x8B", false},
    {"^\\S$", "\xC2\xA0", false},
    {"^\\cJ$", "\n", true},
    {"^.$", "\r", false},
    {"^.$", "\xE2\x80\xA8", false},
    {"^.$", "\xF0\x9F\x90\xB2", true},
    {"^[\\d-]+$", "1-2", true},
    {"^[\\d-]+$", "[", false},
    {"^[\\D]$", "a", true},
    {"^[\\D]$", "5", false},
    {"^[^\\D]$", "5", true},
    {"^[a\\S]$", " ", false},
    {"^[a\\S]$", "b", true},
    {"^[[:alpha:]]$", "a]", true},
    {"^[[:alpha:]]$", "b", false},
    {"^[]$", "", false},
    {"^[^]$", "\n", true},
    {"a\\uD800|b", "a", false},
    {"^x{,2}$", "x{,2}", true},
    {"^\\v$", "\v", true},
    {"^\\v$", "\n", false},
    {"\\bfoo\\b", "a foo.", true},
    {"\\bfoo\\b",
     "\xC3\xA9"
     "foo",
     true},
    {"^(a)\\1$", "aa", true, Engines::BacktrackingOnly},
    {"^(?:(a)|b)\\1$", "b", true, Engines::BacktrackingOnly},
    {"^(?<n>a)\\k<n>$", "ab", false, Engines::BacktrackingOnly},
    {"(?=\\d)\\w", "x5", true, Engines::BacktrackingOnly},
    {"(?<!a)b", "ab", false, Engines::BacktrackingOnly},
};

INSTANTIATE_TEST_SUITE_P(Semantics, EngineMatchTest, ::testing::ValuesIn(kMatchCases),
                         ReadableName{});

// Nested + quantifiers on a subject of 40 'a' characters ending in '!' give the backtracking
// search exponentially many ways to split the run before it can fail.
constexpr std::string_view kCatastrophic = "^(a+)+$";
const std::string kCatastrophicSubject = std::string(40, 'a') + "!";

TEST(BacktrackingRegexTest, CatastrophicSearchStopsAtTheStepLimit) {
  constexpr auto kHuge = std::numeric_limits<std::uint64_t>::max();
  // The options are the defaults, every backtracking limit set to the uint64 maximum, and a match
  // limit of 5000 with the other limits unset. All three are expected to stop with the same "match
  // limit exceeded" failure.
  for (const PatternOptions& options :
       {PatternOptions{}, PatternOptions{PatternOptions::Backtracking{kHuge, kHuge, kHuge}},
        PatternOptions{PatternOptions::Backtracking{5'000, std::nullopt, std::nullopt}}}) {
    auto regex = BacktrackingRegex::build(kCatastrophic, options);
    ASSERT_TRUE(regex);
    PatternSearchResult result = (*regex)->search(kCatastrophicSubject);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().failure, PatternFailure::Execution);
    EXPECT_EQ(result.error().detail, "match limit exceeded");
    // After the failed search the same compiled regex still answers, so exceeding the limit leaves
    // it usable.
    EXPECT_EQ((*regex)->search("aaaa"), true);
  }
}

TEST(BacktrackingRegexTest, LongSubjectsOutgrowNoFixedStack) {
  // A * over an alternation, run on a subject of 100,000 characters, must still succeed.
  auto regex = BacktrackingRegex::build("^(?:a|b)*$", PatternOptions{});
  ASSERT_TRUE(regex);
  EXPECT_EQ((*regex)->search(std::string(100'000, 'a')), true);
}

// The second Backtracking limit, set to 64, is too small for a{100}, so that build fails. Limits
// given only for the automaton do not restrict the backtracking build.
TEST(BacktrackingRegexTest, HonoursSizeLimitsAndRejectsInvalidSubjects) {
  EXPECT_FALSE(BacktrackingRegex::build(
      "a{100}", PatternOptions{PatternOptions::Backtracking{std::nullopt, 64, std::nullopt}}));
  // The automaton's limits are not the backtracking engine's.
  EXPECT_TRUE(
      BacktrackingRegex::build("a{100}", PatternOptions{PatternOptions::Automaton{64, 64}}));
  auto regex = BacktrackingRegex::build("a", PatternOptions{});
  ASSERT_TRUE(regex);
  // This subject is refused, so search returns an error instead of a bool.
  EXPECT_FALSE((*regex)->search("\xED\xA0\x80"));
}

TEST(AutomatonRegexTest, HonoursSizeLimit) {
  // An automaton size limit of 5000 refuses [a-z]{1000}, while the default options accept it.
  EXPECT_FALSE(AutomatonRegex::build(
      "[a-z]{1000}", PatternOptions{PatternOptions::Automaton{5'000, std::nullopt}}));
  EXPECT_TRUE(AutomatonRegex::build("[a-z]{1000}", PatternOptions{}));
  // The automaton answers false for the catastrophic case with no step limit involved.
  EXPECT_EQ((*AutomatonRegex::build(kCatastrophic, PatternOptions{}))->search(kCatastrophicSubject),
            false);
}

// Entries are keyed by the original pattern text, so compiling the same text again returns the
// same compiled object.
TEST(PatternCacheTest, TranslatesAndCompilesEachTextOnce) {
  PatternCache cache;
  PatternOptions options;
  auto first = compile_regex_backtracking(cache, options, "^\\d+$");
  ASSERT_TRUE(first);
  EXPECT_EQ(compile_regex_backtracking(cache, options, "^\\d+$"), first);
  EXPECT_EQ(*translate_pattern_cached(cache, "^\\d+$"), "^[0-9]+$");
  // A text that translates alike is its own entry.
  auto second = compile_regex_backtracking(cache, options, "^[0-9]+$");
  // "^[0-9]+$" translates to the same text as "^\\d+$" but is keyed by its own text, so it gets a
  // separate compiled object and the cache holds two entries.
  EXPECT_NE(second, first);
  EXPECT_EQ(cache.size(), 2u);

  auto automaton = compile_regex_automaton(cache, options, "^\\d+$");
  ASSERT_TRUE(automaton);
  EXPECT_EQ(compile_regex_automaton(cache, options, "^\\d+$"), automaton);
  // The automaton is stored in the same entry as the backtracking engine for that text.
  EXPECT_EQ(cache.find("^\\d+$")->backtracking, first);
}

TEST(PatternCacheTest, RemembersTranslationFailuresButNotBuildFailures) {
  PatternCache cache;
  PatternOptions options;
  // A translation failure still leaves an entry for the text, with translated set to null.
  EXPECT_FALSE(compile_regex_backtracking(cache, options, "a\\ab"));
  ASSERT_NE(cache.find("a\\ab"), nullptr);
  EXPECT_EQ(cache.find("a\\ab")->translated, nullptr);

  // Look-around translates but the automaton cannot build it.
  EXPECT_FALSE(compile_regex_automaton(cache, options, "(?=a)"));
  // A build failure leaves translated set but the automaton null, and the backtracking build for
  // the same text still succeeds afterwards.
  ASSERT_NE(cache.find("(?=a)"), nullptr);
  EXPECT_NE(cache.find("(?=a)")->translated, nullptr);
  EXPECT_EQ(cache.find("(?=a)")->automaton, nullptr);
  EXPECT_TRUE(compile_regex_backtracking(cache, options, "(?=a)"));
}

// The error is a Format error for "regex". Its instance refers to the pattern value itself, which
// the address comparison checks. Its instance location is empty and its schema location is the one
// passed in.
TEST(InvalidPatternErrorTest, IsARegexFormatErrorAboutThePattern) {
  json::Value pattern = json::Value::string("[");
  Location location("/properties/a/pattern");
  BoxedValidationError error = invalid_pattern_error(location, pattern);
  ASSERT_TRUE(std::holds_alternative<ValidationErrorKind::Format>(error->kind.data()));
  EXPECT_EQ(std::get<ValidationErrorKind::Format>(error->kind.data()).format, "regex");
  EXPECT_EQ(&error->instance.get(), &pattern);
  EXPECT_TRUE(error->instance_location.empty());
  EXPECT_EQ(error->schema_location, location);
  EXPECT_EQ(error->message(), "\"[\" is not a \"regex\"");
}

}  // namespace
}  // namespace palomint::jsonschema
