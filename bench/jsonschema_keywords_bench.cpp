// The scalar core keywords on their hot paths, with the heap allocations each call makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "jsonschema/node.h"
#include "jsonschema/numeric_keywords.h"
#include "jsonschema/size_keywords.h"
#include "jsonschema/type_keywords.h"
#include "jsonschema/value_keywords.h"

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
#pragma GCC diagnostic pop

namespace palomint::jsonschema {
namespace {

json::Value parse(std::string_view text) {
  return *json::read_json(text);
}

BoxedValidator take(CompileResult built) {
  if (!built || !*built) std::abort();
  return std::move(*built);
}

// Reports the allocations per call next to the time.
template <typename Body>
void run(benchmark::State& state, Body&& body) {
  std::size_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(body());
  std::size_t made = allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

void keyword_is_valid(benchmark::State& state, BoxedValidator validator,
                      std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  ValidationContext context;
  run(state, [&] { return validator->is_valid(instance, context); });
}

void BM_MaximumUnsigned(benchmark::State& state) {
  keyword_is_valid(state, take(build_maximum(Location(), parse("100"))), "42");
}
void BM_MinimumSigned(benchmark::State& state) {
  keyword_is_valid(state, take(build_minimum(Location(), parse("-100"))), "-42");
}
void BM_MaximumUnsignedDecimalInstance(benchmark::State& state) {
  keyword_is_valid(state, take(build_maximum(Location(), parse("100"))), "99.95");
}
void BM_MaximumDecimal(benchmark::State& state) {
  keyword_is_valid(state, take(build_maximum(Location(), parse("99.95"))), "12.5");
}
void BM_MaximumDecimalHugeInstance(benchmark::State& state) {
  keyword_is_valid(state, take(build_maximum(Location(), parse("1.5"))), "1e400");
}
void BM_MultipleOfInteger(benchmark::State& state) {
  keyword_is_valid(state, take(build_multiple_of(Location(), parse("5"))), "1000");
}
void BM_MultipleOfDecimal(benchmark::State& state) {
  keyword_is_valid(state, take(build_multiple_of(Location(), parse("0.01"))), "19.99");
}
void BM_MultipleOfBigInstance(benchmark::State& state) {
  keyword_is_valid(state, take(build_multiple_of(Location(), parse("7"))),
                   "123456789012345678901234567890123");
}
void BM_TypeInteger(benchmark::State& state) {
  keyword_is_valid(state, take(build_type(Location(), parse(R"("integer")"))), "12345");
}
void BM_TypeIntegerWrittenWithPoint(benchmark::State& state) {
  keyword_is_valid(state, take(build_type(Location(), parse(R"("integer")"))), "12345.0");
}
void BM_EnumElevenStrings(benchmark::State& state) {
  keyword_is_valid(
      state,
      take(build_enum(Location(), parse(R"(["a","b","c","d","e","f","g","h","i","j","k"])"))),
      R"("j")");
}
void BM_MaxLength(benchmark::State& state) {
  keyword_is_valid(state,
                   take(build_max_length(Location(), parse("64"), referencing::Draft::Draft202012)),
                   R"("a string of some thirty bytes")");
}

BENCHMARK(BM_MaximumUnsigned);
BENCHMARK(BM_MinimumSigned);
BENCHMARK(BM_MaximumUnsignedDecimalInstance);
BENCHMARK(BM_MaximumDecimal);
BENCHMARK(BM_MaximumDecimalHugeInstance);
BENCHMARK(BM_MultipleOfInteger);
BENCHMARK(BM_MultipleOfDecimal);
BENCHMARK(BM_MultipleOfBigInstance);
BENCHMARK(BM_TypeInteger);
BENCHMARK(BM_TypeIntegerWrittenWithPoint);
BENCHMARK(BM_EnumElevenStrings);
BENCHMARK(BM_MaxLength);

SchemaNode node_of(std::vector<BoxedValidator> validators) {
  std::vector<KeywordNodeEntry> entries;
  for (BoxedValidator& validator : validators) {
    Location location = validator->location();
    entries.emplace_back(std::move(validator), std::move(location), std::nullopt);
  }
  return SchemaNode::keywords(std::move(entries), std::nullopt, Location(), std::nullopt);
}

// An object of ten members, each checked by a node of type and limits, as "properties" would
// hand them over; the object itself by type and size limits.
void BM_ObjectOfTenMembers(benchmark::State& state) {
  json::Value instance = parse(R"({
    "id": 123456, "name": "widget", "price": 19.99, "quantity": 7, "sku": "AB-1234",
    "weight": 0.75, "category": "tools", "rating": 4, "stock": 1500, "code": "x"})");
  auto string_node = [] {
    std::vector<BoxedValidator> v;
    v.push_back(take(build_type(Location(), parse(R"("string")"))));
    v.push_back(take(build_min_length(Location(), parse("1"), referencing::Draft::Draft202012)));
    v.push_back(take(build_max_length(Location(), parse("64"), referencing::Draft::Draft202012)));
    return node_of(std::move(v));
  };
  auto number_node = [] {
    std::vector<BoxedValidator> v;
    v.push_back(take(build_type(Location(), parse(R"("number")"))));
    v.push_back(take(build_minimum(Location(), parse("0"))));
    v.push_back(take(build_maximum(Location(), parse("1000000"))));
    return node_of(std::move(v));
  };
  std::vector<BoxedValidator> root;
  root.push_back(take(build_type(Location(), parse(R"("object")"))));
  root.push_back(
      take(build_min_properties(Location(), parse("1"), referencing::Draft::Draft202012)));
  root.push_back(
      take(build_max_properties(Location(), parse("20"), referencing::Draft::Draft202012)));
  SchemaNode object = node_of(std::move(root));
  SchemaNode strings = string_node();
  SchemaNode numbers = number_node();
  ValidationContext context;
  run(state, [&] {
    bool valid = object.is_valid(instance, context);
    for (const json::Member& member : instance.members()) {
      const SchemaNode& node = member.value.is_string() ? strings : numbers;
      valid = node.is_valid(member.value, context) && valid;
    }
    return valid;
  });
}
BENCHMARK(BM_ObjectOfTenMembers);

}  // namespace
}  // namespace palomint::jsonschema

BENCHMARK_MAIN();
