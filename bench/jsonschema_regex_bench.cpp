/*
 * Times the regex pipeline behind the "pattern" keyword: translating ECMA-style patterns,
 * compiling them through a PatternCache for a backtracking engine and an automaton engine, and
 * searching subject strings. kPatterns and kSubjects pair by index, and each subject matches its
 * pattern. One last case runs the backtracking engine on a nested quantifier that cannot match.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "jsonschema/regex/regex.h"

namespace {

using namespace palomint::jsonschema;

constexpr std::string_view kPatterns[] = {
    "^[A-Z]{3}-\\d{4}$",
    "^[a-z0-9._%+-]+@[a-z0-9.-]+\\.[a-z]{2,}$",
    "^(?:\\d{1,3}\\.){3}\\d{1,3}$",
    "^[\\w.-]+(?:/[\\w.-]+)*$",
};
constexpr std::string_view kSubjects[] = {
    "ABC-1234",
    "someone.else@example.org",
    "192.168.100.200",
    "a/b.c/d-e/f_g/h",
};

void BM_Translate(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view pattern : kPatterns)
      benchmark::DoNotOptimize(translate_ecma_pattern(pattern));
  }
  state.SetItemsProcessed(state.iterations() * std::size(kPatterns));
}
BENCHMARK(BM_Translate);

template <typename Engine>
void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh cache each iteration makes every compile a real build rather than a cache hit.
    PatternCache cache;
    for (std::string_view pattern : kPatterns) {
      benchmark::DoNotOptimize(cache.compile<Engine>(PatternOptions{}, pattern));
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(kPatterns));
}
BENCHMARK(BM_Build<BacktrackingRegex>);
BENCHMARK(BM_Build<AutomatonRegex>);

template <typename Engine>
void BM_Search(benchmark::State& state) {
  PatternCache cache;
  // The patterns are compiled once before the loop, so the loop times search alone.
  std::shared_ptr<const Engine> regexes[std::size(kPatterns)];
  for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
    regexes[i] = cache.compile<Engine>(PatternOptions{}, kPatterns[i]);
  }
  for (auto _ : state) {
    for (std::size_t i = 0; i < std::size(kPatterns); ++i) {
      benchmark::DoNotOptimize(regexes[i]->search(kSubjects[i]));
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(kPatterns));
}
BENCHMARK(BM_Search<BacktrackingRegex>);
BENCHMARK(BM_Search<AutomatonRegex>);

void BM_CatastrophicSearch(benchmark::State& state) {
  auto regex = *BacktrackingRegex::build("^(a+)+$", PatternOptions{});
  // Forty 'a' followed by '!' make ^(a+)+$ fail only after the backtracker has tried the many ways
  // to split the run.
  std::string subject = std::string(40, 'a') + "!";
  for (auto _ : state) benchmark::DoNotOptimize(regex->search(subject));
}
BENCHMARK(BM_CatastrophicSearch);

}  // namespace

BENCHMARK_MAIN();
