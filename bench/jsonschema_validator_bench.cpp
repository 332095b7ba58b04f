// Whole-validator figures on a typical API object: compiling its schema, is_valid, and a
// keyword trace of a ~1 KB instance through some sixty keywords.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "jsonschema/meta/checks.h"
#include "jsonschema/node.h"
#include "jsonschema/options.h"
#include "referencing/draft.h"
#include "referencing/registry.h"

namespace palomint::jsonschema {
namespace {

using referencing::Draft;

// Draft 4 spells the definitions container differently, has no "const", and takes the
// exclusive limits as flags on "minimum" / "maximum".
std::string operation_schema(Draft draft) {
  const bool draft4 = draft == Draft::Draft4;
  std::string text = R"({
    "type": "object",
    "required": ["id", "kind", "status", "customer", "lines", "total", "currency", "created"],
    "properties": {
      "id": {"type": "integer", "minimum": 1},
      "kind": @kind@,
      "status": {"enum": ["pending", "paid", "shipped", "delivered", "cancelled"]},
      "customer": {"$ref": "#/@defs@/customer"},
      "shipping": {"$ref": "#/@defs@/address"},
      "billing": {"$ref": "#/@defs@/address"},
      "lines": {"type": "array", "minItems": 1, "maxItems": 100, "uniqueItems": true},
      "tags": {"type": "array", "maxItems": 10, "uniqueItems": true},
      "total": {"type": "number", "minimum": 0, "maximum": 1000000, "multipleOf": 0.01},
      "discount": @discount@,
      "currency": {"type": "string", "minLength": 3, "maxLength": 3},
      "created": {"type": "string", "minLength": 20, "maxLength": 35},
      "note": {"type": ["string", "null"], "maxLength": 500},
      "priority": {"type": "integer", "minimum": 1, "maximum": 5}
    },
    "@defs@": {
      "customer": {
        "type": "object",
        "required": ["id", "name", "email"],
        "properties": {
          "id": {"type": "integer", "minimum": 1},
          "name": {"type": "string", "minLength": 1, "maxLength": 100},
          "email": {"type": "string", "minLength": 3, "maxLength": 254},
          "vip": {"type": "boolean"}
        }
      },
      "address": {
        "type": "object",
        "required": ["street", "city", "country"],
        "properties": {
          "street": {"type": "string", "maxLength": 200},
          "city": {"type": "string", "maxLength": 100},
          "postcode": {"type": "string", "minLength": 3, "maxLength": 10},
          "country": {"type": "string", "minLength": 2, "maxLength": 2}
        }
      }
    }
  })";
  auto replace_all = [&text](std::string_view marker, std::string_view with) {
    for (std::size_t at = text.find(marker); at != std::string::npos;
         at = text.find(marker, at + with.size())) {
      text.replace(at, marker.size(), with);
    }
  };
  replace_all("@defs@", draft4 ? "definitions" : "$defs");
  replace_all("@kind@", draft4 ? R"({"enum": ["order"]})" : R"({"const": "order"})");
  replace_all("@discount@",
              draft4 ? R"({"type": "number", "minimum": 0, "exclusiveMinimum": true,
                           "maximum": 100, "exclusiveMaximum": true})"
                     : R"({"type": "number", "exclusiveMinimum": 0, "exclusiveMaximum": 100})");
  return text;
}

constexpr std::string_view kInstance = R"({
  "id": 918273645,
  "kind": "order",
  "status": "shipped",
  "customer": {"id": 40213, "name": "Margarethe Lindqvist-Oyelaran",
               "email": "m.lindqvist@example.org", "vip": true},
  "shipping": {"street": "Kungsgatan 44, 3rd floor", "city": "Stockholm", "postcode": "11135",
               "country": "SE"},
  "billing": {"street": "Box 1187, Drottninggatan 12", "city": "Uppsala", "postcode": "75320",
              "country": "SE"},
  "lines": [
    {"sku": "TL-00412", "quantity": 2, "price": 129.5},
    {"sku": "TL-00977", "quantity": 1, "price": 89.95},
    {"sku": "GD-10230", "quantity": 12, "price": 4.25},
    {"sku": "GD-10231", "quantity": 6, "price": 3.5}
  ],
  "tags": ["gift", "express", "fragile", "returning-customer"],
  "total": 441.4,
  "discount": 12.5,
  "currency": "SEK",
  "created": "2026-12-14T09:41:27Z",
  "note": "Leave the parcel with the neighbour at number 46 if nobody answers the door.",
  "priority": 3
})";

// A recursive discriminated union, the usual shape of trees and expressions: both variants
// reach each level's child, whose verdict a memo keeps.
constexpr std::string_view kUnionSchema = R"({
  "$ref": "#/$defs/Node",
  "$defs": {
    "Node": {"oneOf": [{"$ref": "#/$defs/Leaf"}, {"$ref": "#/$defs/Pair"}]},
    "Leaf": {"type": "object", "required": ["kind"],
             "properties": {"kind": {"const": "leaf"}, "child": {"$ref": "#/$defs/Node"}}},
    "Pair": {"type": "object", "required": ["kind"],
             "properties": {"kind": {"const": "pair"}, "child": {"$ref": "#/$defs/Node"}}}
  }
})";

std::string union_instance(int levels) {
  std::string text = R"({"kind": "leaf"})";
  for (int level = 1; level < levels; ++level) {
    text = R"({"kind": "pair", "child": )" + text + "}";
  }
  return text;
}

// A registered schema and its instance, parsed once.
struct Fixture {
  explicit Fixture(Draft draft)
      : draft(draft),
        schema(*json::read_json(operation_schema(draft))),
        instance(*json::read_json(kInstance)) {}
  Fixture(Draft draft, std::string_view schema_text, std::string_view instance_text)
      : draft(draft),
        schema(*json::read_json(schema_text)),
        instance(*json::read_json(instance_text)) {}

  std::optional<Validator> compile() const {
    auto builder = referencing::register_schema_resource({}, "json-schema:///", schema, draft);
    if (!builder) return std::nullopt;
    auto registry = std::move(*builder).prepare();
    if (!registry) return std::nullopt;
    // As the system compiles a schema: checked against its meta-schema, then built.
    if (check_schema_against_meta_schema(schema, draft)) return std::nullopt;
    auto built = build_validator({}, schema, draft, *registry);
    if (!built) return std::nullopt;
    return std::move(*built);
  }

  Draft draft;
  json::Value schema;
  json::Value instance;
};

// The validator, or a skipped benchmark when it does not build or rejects the instance.
std::optional<Validator> checked_validator(benchmark::State& state, const Fixture& fixture) {
  std::optional<Validator> validator = fixture.compile();
  if (!validator) {
    state.SkipWithError("schema does not compile");
  } else if (!validator->is_valid(fixture.instance)) {
    state.SkipWithError("instance is not valid");
    validator.reset();
  }
  return validator;
}

void BM_CompileOperationSchema(benchmark::State& state, Draft draft) {
  const Fixture fixture(draft);
  if (!checked_validator(state, fixture)) return;
  for (auto _ : state) {
    std::optional<Validator> validator = fixture.compile();
    benchmark::DoNotOptimize(validator);
  }
}

void run_is_valid(benchmark::State& state, const Fixture& fixture) {
  std::optional<Validator> validator = checked_validator(state, fixture);
  if (!validator) return;
  for (auto _ : state) benchmark::DoNotOptimize(validator->is_valid(fixture.instance));
}

void run_trace(benchmark::State& state, const Fixture& fixture) {
  std::optional<Validator> validator = checked_validator(state, fixture);
  if (!validator) return;
  // Counted by outcome, as a coverage recorder counts into counters it allocated up front.
  std::array<std::size_t, 3> counts{};
  auto count = [&counts](const TraceEvent& event) {
    ++counts[static_cast<std::size_t>(event.outcome)];
  };
  for (auto _ : state) {
    benchmark::DoNotOptimize(validator->trace(fixture.instance, TraceCallback(count)));
  }
  const std::size_t events = counts[0] + counts[1] + counts[2];
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events) / static_cast<double>(state.iterations()));
}

void BM_IsValid(benchmark::State& state, Draft draft) {
  run_is_valid(state, Fixture(draft));
}
void BM_Trace(benchmark::State& state, Draft draft) {
  run_trace(state, Fixture(draft));
}

// A trace of the union costs a few times its is_valid, and both grow with the levels alone.
void BM_UnionIsValid(benchmark::State& state) {
  run_is_valid(state, Fixture(Draft::Draft202012, kUnionSchema,
                              union_instance(static_cast<int>(state.range(0)))));
}
void BM_UnionTrace(benchmark::State& state) {
  run_trace(state, Fixture(Draft::Draft202012, kUnionSchema,
                           union_instance(static_cast<int>(state.range(0)))));
}

// `count` "$id" resources in one document, each referring to all the others; with
// `dynamic_root` the root declares a dynamic anchor, so every reference is reached under it.
std::string linked_resources(int count, bool dynamic_root) {
  std::string defs;
  for (int i = 0; i < count; ++i) {
    std::string refs;
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      if (!refs.empty()) refs += ", ";
      refs += R"({"$ref": "r)" + std::to_string(j) + R"("})";
    }
    if (!defs.empty()) defs += ", ";
    defs += R"("r)" + std::to_string(i) + R"(": {"$id": "r)" + std::to_string(i) +
            R"(", "anyOf": [)" + refs + "]}";
  }
  return std::string(R"({"$id": "http://x/root", )") +
         (dynamic_root ? R"("$dynamicAnchor": "node", )" : "") + R"("$ref": "r0", "$defs": {)" +
         defs + "}}";
}

// Compile time of resources that all refer to each other, by the number of resources and
// whether the root declares a dynamic anchor.
void BM_CompileLinkedResources(benchmark::State& state) {
  const Fixture fixture(Draft::Draft202012,
                        linked_resources(static_cast<int>(state.range(0)), state.range(1) != 0),
                        "true");
  if (!checked_validator(state, fixture)) return;
  for (auto _ : state) {
    std::optional<Validator> validator = fixture.compile();
    benchmark::DoNotOptimize(validator);
  }
}

// `count` "$id" resources in one document, each declaring the same dynamic anchor (2020-12)
// or a recursive one (2019-09): its "kids" are items of the anchor's schema, through a dynamic
// reference or a plain one to itself, and it links to every later resource or to the next two.
std::string anchored_resources(int count, Draft draft, bool all_links, bool dynamic_ref) {
  const bool recursive = draft == Draft::Draft201909;
  const std::string_view anchor =
      recursive ? R"("$recursiveAnchor": true)" : R"("$dynamicAnchor": "node")";
  const std::string_view kids = !dynamic_ref ? R"({"$ref": "#"})"
                                : recursive  ? R"({"$recursiveRef": "#"})"
                                             : R"({"$dynamicRef": "#node"})";
  std::string defs;
  for (int i = 0; i < count; ++i) {
    std::string links;
    for (int j = i + 1; j < count && (all_links || j <= i + 2); ++j) {
      links += fmt::format(R"(, "l{}": {{"$ref": "r{}"}})", j, j);
    }
    defs += fmt::format(
        R"({}"r{}": {{"$id": "r{}", {}, "type": "object",
                     "properties": {{"kids": {{"type": "array", "items": {}}}{}}}}})",
        defs.empty() ? "" : ", ", i, i, anchor, kids, links);
  }
  return R"({"$ref": "r0", "$defs": {)" + defs + "}}";
}

// Compile time of resources that declare one anchor and refer to those after them: each target
// is compiled once whatever path through the anchored resources reaches it.
void BM_CompileAnchoredResources(benchmark::State& state) {
  const Draft draft = state.range(1) == 2019 ? Draft::Draft201909 : Draft::Draft202012;
  const Fixture fixture(draft,
                        anchored_resources(static_cast<int>(state.range(0)), draft,
                                           state.range(2) != 0, state.range(3) != 0),
                        R"({"kids": [{"kids": []}]})");
  if (!checked_validator(state, fixture)) return;
  for (auto _ : state) {
    std::optional<Validator> validator = fixture.compile();
    benchmark::DoNotOptimize(validator);
  }
}

// Medians of five repetitions are the figures to report.
BENCHMARK_CAPTURE(BM_CompileOperationSchema, draft2020_12, Draft::Draft202012)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_CompileOperationSchema, draft4, Draft::Draft4)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_IsValid, draft2020_12, Draft::Draft202012)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_IsValid, draft4, Draft::Draft4)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Trace, draft2020_12, Draft::Draft202012)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_Trace, draft4, Draft::Draft4)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_CompileLinkedResources)
    ->ArgNames({"resources", "dynamic_root"})
    ->ArgsProduct({{7, 12}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_CompileAnchoredResources)
    ->ArgNames({"resources", "draft", "all_links", "dynamic_ref"})
    ->ArgsProduct({{8, 50}, {2020, 2019}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_UnionIsValid)->Arg(24)->Arg(100)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnionTrace)->Arg(24)->Arg(100)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace palomint::jsonschema

BENCHMARK_MAIN();
