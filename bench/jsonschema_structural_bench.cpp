// The structural keywords on their hot paths: an array of objects through "items" and a
// reference whose target holds a "oneOf" of two references; and what "allOf" adds over the
// subschemas it combines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "built_schema.h"
#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "referencing/registry.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;

using bench::build;
using bench::parse;

// Each item reaches Item through $ref, whose oneOf of Cheap and Dear splits on price, so exactly
// one branch must pass.
constexpr std::string_view kItemsSchema = R"({
  "type": "array",
  "items": {"$ref": "#/$defs/Item"},
  "$defs": {
    "Item": {
      "type": "object",
      "required": ["id", "name", "kind"],
      "properties": {
        "id": {"type": "integer", "minimum": 1},
        "name": {"type": "string", "minLength": 1, "maxLength": 64},
        "kind": {"enum": ["a", "b", "c"]},
        "price": {"type": "number", "minimum": 0},
        "active": {"type": "boolean"},
        "tags": {"type": "array", "maxItems": 8},
        "note": {"type": "string", "maxLength": 200},
        "owner": {}
      },
      "oneOf": [{"$ref": "#/$defs/Cheap"}, {"$ref": "#/$defs/Dear"}]
    },
    "Cheap": {"properties": {"price": {"maximum": 100}}},
    "Dear": {"properties": {"price": {"exclusiveMinimum": 100}}}
  }
})";

// 100 items with ids 1 to 100 and price i*3, from 0 to 297. Prices up to 99 (i up to 33) pass only
// Cheap, and from 102 up they pass only Dear, so each item meets oneOf.
std::string items_instance() {
  std::string text = "[";
  for (int i = 0; i < 100; ++i) {
    if (i > 0) text += ",";
    text += R"({"id": )" + std::to_string(i + 1) + R"(, "name": "item", "kind": "b", "price": )" +
            std::to_string(i * 3) +
            R"(, "active": true, "tags": ["x", "y"], "note": "n", "owner": null})";
  }
  return text + "]";
}

void BM_ItemsOfReferencedObjects_IsValid(benchmark::State& state) {
  const json::Value schema = parse(kItemsSchema);
  const Validator validator = build(schema);
  const json::Value instance = parse(items_instance());
  // Aborts before timing if the instance is rejected, so the loop times the accepting path.
  if (!validator.is_valid(instance)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(validator.is_valid(instance));
}
BENCHMARK(BM_ItemsOfReferencedObjects_IsValid);

void BM_ItemsOfReferencedObjects_Trace(benchmark::State& state) {
  const json::Value schema = parse(kItemsSchema);
  const Validator validator = build(schema);
  const json::Value instance = parse(items_instance());
  std::size_t events = 0;
  auto count = [&](const TraceEvent&) { ++events; };
  for (auto _ : state) benchmark::DoNotOptimize(validator.trace(instance, TraceCallback(count)));
  // kAvgIterations divides the total of events by the number of iterations, giving events per
  // trace.
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ItemsOfReferencedObjects_Trace);

// The same three references with and without the "allOf" around them.
constexpr std::string_view kDefs = R"("$defs": {
    "A": {"type": "integer"}, "B": {"minimum": 0}, "C": {"maximum": 100}})";

void run_is_valid(benchmark::State& state, const std::string& text) {
  const json::Value schema = parse(text);
  const Validator validator = build(schema);
  const json::Value instance = parse("42");
  if (!validator.is_valid(instance)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(validator.is_valid(instance));
}

void BM_AllOfThreeRefs(benchmark::State& state) {
  // The joined fragments form {"allOf": [...], "$defs": {...}}.
  run_is_valid(state, std::string(R"({"allOf": [{"$ref": "#/$defs/A"}, {"$ref": "#/$defs/B"},
                                                 {"$ref": "#/$defs/C"}], )") +
                          std::string(kDefs) + "}");
}
BENCHMARK(BM_AllOfThreeRefs);

// The three references, each the whole schema of its own validator: what the allOf adds
// is the difference, less the two extra top-level calls made here.
void BM_ThreeRefsAlone(benchmark::State& state) {
  std::vector<json::Value> schemas;
  std::vector<Validator> validators;
  // Each schema carries its own copy of kDefs, so its single reference resolves within that
  // document.
  for (std::string_view name : {"A", "B", "C"}) {
    schemas.push_back(parse(std::string(R"({"$ref": "#/$defs/)") + std::string(name) + R"(", )" +
                            std::string(kDefs) + "}"));
  }
  // All parsing finishes before any validator is built, so schemas does not reallocate after a
  // validator is made from one of its elements.
  for (const json::Value& schema : schemas) validators.push_back(build(schema));
  const json::Value instance = parse("42");
  for (auto _ : state) {
    // && would stop at the first failure, but 42 passes all three, so all three calls run.
    benchmark::DoNotOptimize(validators[0].is_valid(instance) && validators[1].is_valid(instance) &&
                             validators[2].is_valid(instance));
  }
}
BENCHMARK(BM_ThreeRefsAlone);

}  // namespace
}  // namespace palomint::jsonschema

BENCHMARK_MAIN();
