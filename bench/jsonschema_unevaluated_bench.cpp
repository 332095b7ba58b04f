// "additionalProperties" false over twenty declared members, and "unevaluatedProperties" false
// over an "allOf" of two referenced objects, with the allocations is_valid makes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "referencing/registry.h"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

// GCC takes the replaced pair for a mismatched one once they are inlined into each other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace palomint::jsonschema {
namespace {

using referencing::Draft;

json::Value parse(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) std::abort();
  return std::move(*value);
}

Validator build(const json::Value& schema) {
  auto builder =
      referencing::register_schema_resource({}, "json-schema:///", schema, Draft::Draft202012);
  if (!builder) std::abort();
  auto registry = std::move(*builder).prepare();
  if (!registry) std::abort();
  auto validator = build_validator({}, schema, Draft::Draft202012, *registry);
  if (!validator) std::abort();
  return std::move(*validator);
}

// {"<prefix>0": <value>, ...}
std::string members(std::string_view prefix, int from, int count, std::string_view value) {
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
  if (!validator.is_valid(instance)) std::abort();
  const std::size_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(validator.is_valid(instance));
  state.counters["allocs/iter"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_AdditionalPropertiesFalse20_IsValid(benchmark::State& state) {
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
