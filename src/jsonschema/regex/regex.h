// Pattern texts of schemas: the literal shapes that need no regular expression, the
// translation of ECMA-262 syntax into the dialect both engines read, the per-build cache and
// the two engines (PCRE2 backtracking, RE2 automaton) with their limits.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/text_map.h"
#include "json/value.h"
#include "jsonschema/error.h"
#include "jsonschema/location.h"
#include "jsonschema/regex/regex_syntax.h"

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
namespace re2 {
class RE2;
}

namespace palomint::jsonschema {

// Patterns the validators test with a byte scan instead of a regular expression.
struct PatternKind {
  struct Prefix {
    std::string literal;
    bool operator==(const Prefix&) const = default;
  };
  struct Exact {
    std::string literal;
    bool operator==(const Exact&) const = default;
  };
  struct Alternatives {
    std::vector<std::string> literals;  // ascending by bytes, duplicates kept
    bool operator==(const Alternatives&) const = default;
  };
  struct NoWhitespace {
    bool operator==(const NoWhitespace&) const = default;
  };

  std::variant<Prefix, Exact, Alternatives, NoWhitespace> value;
  bool operator==(const PatternKind&) const = default;
};

std::optional<PatternKind> classify_pattern(std::string_view pattern);

// The translation of a pattern: a view of the pattern itself when nothing had to change,
// else an owned text. A view stays valid as long as the pattern text it came from.
class TranslatedPattern {
 public:
  static TranslatedPattern unchanged(std::string_view pattern) {
    return TranslatedPattern(pattern, std::nullopt);
  }
  static TranslatedPattern rewritten(std::string text) {
    return TranslatedPattern({}, std::move(text));
  }

  std::string_view text() const noexcept { return owned_ ? std::string_view(*owned_) : source_; }
  bool changed() const noexcept { return owned_.has_value(); }

 private:
  TranslatedPattern(std::string_view source, std::optional<std::string> owned)
      : source_(source), owned_(std::move(owned)) {}
  std::string_view source_;
  std::optional<std::string> owned_;
};

// Checks an ECMA-262 pattern ("u" mode, with the lenient literals "{", "}" and "]" that
// `parse_regex` also takes) and rewrites what the engines would read differently: \d, \w, \s
// and their negations become explicit classes (flattened inside brackets), "." excludes
// every line terminator, and \cX, \uXXXX, \v, \0, \k<name>, [] and [^] become forms both
// engines know. Groups nest at most `kMaxRegexNesting` deep.
[[nodiscard]] std::expected<TranslatedPattern, RegexSyntaxError> translate_ecma_pattern(
    std::string_view pattern);

inline constexpr std::uint32_t kDefaultBacktrackLimit = 1'000'000;
inline constexpr std::uint64_t kDefaultAutomatonSizeLimit = 10'485'760;
inline constexpr std::uint64_t kDefaultAutomatonDfaSizeLimit = 2'097'152;

// The engine for every regular expression of one validator build, with its limits. An
// absent limit leaves the engine's default; a limit of the other engine's variant is
// never read.
struct PatternOptions {
  struct Backtracking {
    // Steps of one search; a value the engine cannot take (above 2^32 - 1) counts as absent.
    std::optional<std::uint64_t> backtrack_limit;
    // Bytes of the compiled program.
    std::optional<std::uint64_t> size_limit;
    // Bytes of backtracking memory during one search (the engine has no lazy DFA).
    std::optional<std::uint64_t> dfa_size_limit;
  };
  struct Automaton {
    std::optional<std::uint64_t> size_limit;
    std::optional<std::uint64_t> dfa_size_limit;
  };

  std::variant<Backtracking, Automaton> engine;
};

// A search the engine gave up (a limit hit, a subject that is not UTF-8): the error that the
// `pattern` keyword reports, with the engine's own text.
using PatternSearchError = ValidationErrorKind::PatternEngineError;
using PatternSearchResult = std::expected<bool, PatternSearchError>;

// Both engines: build from a translated text, then search anywhere in a subject. Compiled
// expressions are immutable and may be searched from any thread. A build's or a search's error
// is a fault of the pattern or subject or a limit hit; memory running out throws std::bad_alloc.
class BacktrackingRegex {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<const BacktrackingRegex>, std::string> build(
      std::string_view translated, const PatternOptions& options);
  [[nodiscard]] PatternSearchResult search(std::string_view subject) const;

  ~BacktrackingRegex();
  BacktrackingRegex(const BacktrackingRegex&) = delete;
  BacktrackingRegex& operator=(const BacktrackingRegex&) = delete;

 private:
  BacktrackingRegex(pcre2_real_code_8* code, pcre2_real_match_context_8* context) noexcept
      : code_(code), context_(context) {}
  pcre2_real_code_8* code_;
  pcre2_real_match_context_8* context_;
};

class AutomatonRegex {
 public:
  [[nodiscard]] static std::expected<std::shared_ptr<const AutomatonRegex>, std::string> build(
      std::string_view translated, const PatternOptions& options);
  // Never fails: the automaton has no step limit and falls back from its DFA by itself.
  [[nodiscard]] PatternSearchResult search(std::string_view subject) const;

  ~AutomatonRegex();
  AutomatonRegex(const AutomatonRegex&) = delete;
  AutomatonRegex& operator=(const AutomatonRegex&) = delete;

 private:
  explicit AutomatonRegex(std::unique_ptr<re2::RE2> regex) noexcept;
  std::unique_ptr<re2::RE2> regex_;
};

// What the validators and the cache need of either engine.
template <typename Regex>
concept PatternRegex = requires(const Regex& regex, std::string_view text,
                                const PatternOptions& options) {
  { regex.search(text) } -> std::same_as<PatternSearchResult>;
  {
    Regex::build(text, options)
    } -> std::same_as<std::expected<std::shared_ptr<const Regex>, std::string>>;
};
static_assert(PatternRegex<BacktrackingRegex> && PatternRegex<AutomatonRegex>);

struct PatternCacheEntry {
  std::shared_ptr<const std::string> translated;  // null: the pattern does not translate
  std::shared_ptr<const BacktrackingRegex> backtracking;
  std::shared_ptr<const AutomatonRegex> automaton;
};

// One build's translations and compiled expressions, keyed by the pattern text as written
// in the schema. Used on one thread; nothing here calls out while it changes the map.
class PatternCache {
 public:
  std::shared_ptr<const std::string> translate(std::string_view pattern);
  // Null when the pattern does not translate or the engine does not build it; a failed
  // build is not remembered.
  template <PatternRegex Engine>
  std::shared_ptr<const Engine> compile(const PatternOptions& options, std::string_view pattern);

  const PatternCacheEntry* find(std::string_view pattern) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  json::TextMap<PatternCacheEntry> entries_;
};

extern template std::shared_ptr<const BacktrackingRegex> PatternCache::compile<BacktrackingRegex>(
    const PatternOptions&, std::string_view);
extern template std::shared_ptr<const AutomatonRegex> PatternCache::compile<AutomatonRegex>(
    const PatternOptions&, std::string_view);

inline std::shared_ptr<const std::string> translate_pattern_cached(PatternCache& cache,
                                                                   std::string_view pattern) {
  return cache.translate(pattern);
}
inline std::shared_ptr<const BacktrackingRegex> compile_regex_backtracking(
    PatternCache& cache, const PatternOptions& options, std::string_view pattern) {
  return cache.compile<BacktrackingRegex>(options, pattern);
}
inline std::shared_ptr<const AutomatonRegex> compile_regex_automaton(PatternCache& cache,
                                                                     const PatternOptions& options,
                                                                     std::string_view pattern) {
  return cache.compile<AutomatonRegex>(options, pattern);
}

// The schema error of a pattern that does not compile: a "regex" format error whose
// instance (borrowed) is the pattern value, at the empty instance location.
[[nodiscard]] BoxedValidationError invalid_pattern_error(Location schema_location,
                                                         const json::Value& pattern);

}  // namespace palomint::jsonschema
