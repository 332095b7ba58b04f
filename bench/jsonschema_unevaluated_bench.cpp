// "additionalProperties" false over twenty declared members, and "unevaluatedProperties" false
// over an "allOf" of two referenced objects, with the allocations is_valid makes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

#include "built_schema.h"
#include "counted_allocations.h"
#include "jsonschema/compiler.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "referencing/registry.h"

namespace palomint::jsonschema {
namespace {

using bench::build;
using bench::parse;

// {"<prefix>0": <value>, ...}
std::string members(std::string_view prefix, int from, int count, std::string_view value) {
  // E.g. members("p", 0, 2, "1") gives "p0": 1, "p1": 1; the separator is added only once text is
  // non-empty.
  std::string text;
  for (int i = from; i < from + count; ++i) {
    fmt::format_to(std::back_inserter(text), R"({}"{}{}": {})", text.empty() ? "" : ", ", prefix, i,
                   value);
  }
  return text;
}

void run_is_valid(benchmark::State& state, const std::string& schema_text,
                  const std::string& instance_text) {
  const json::Value schema = parse(schema_text);
  const Validator validator = build(schema);
  const json::Value instance = parse(instance_text);
  // Aborts before timing if the instance is rejected, so only the accepting path is counted.
  if (!validator.is_valid(instance)) std::abort();
  bench::run_counting_allocations(state, [&] { return validator.is_valid(instance); });
}

void BM_AdditionalPropertiesFalse20_IsValid(benchmark::State& state) {
  // Doubled braces are literal braces in fmt. The schema declares p0 to p19 as integers and the
  // instance gives all twenty, so no member is additional.
  run_is_valid(state,
               fmt::format(R"({{"additionalProperties": false, "properties": {{{}}}}})",
                           members("p", 0, 20, R"({"type": "integer"})")),
               fmt::format("{{{}}}", members("p", 0, 20, "1")));
}

void BM_UnevaluatedPropertiesOverRefs_IsValid(benchmark::State& state) {
  const std::string integers = R"({"type": "integer"})";
  run_is_valid(state,
               fmt::format(R"({{"allOf": [{{"$ref": "#/$defs/A"}}, {{"$ref": "#/$defs/B"}}],
                  "unevaluatedProperties": false,
                  "$defs": {{"A": {{"properties": {{{}}}}}, "B": {{"properties": {{{}}}}}}}}})",
                           members("a", 0, 10, integers), members("b", 0, 10, integers)),
               fmt::format("{{{}, {}}}", members("a", 0, 10, "1"), members("b", 0, 10, "2")));
}

BENCHMARK(BM_AdditionalPropertiesFalse20_IsValid);
BENCHMARK(BM_UnevaluatedPropertiesOverRefs_IsValid);

}  // namespace
}  // namespace palomint::jsonschema

BENCHMARK_MAIN();
