// The meta-schema checks of an operation's schema, the check every schema meets before it
// compiles: draft 4 (Swagger 2.0, OpenAPI 3.0) and 2020-12 (OpenAPI 3.1, unknown drafts).
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "json/reader.h"
#include "jsonschema/meta/checks.h"

namespace {

using palomint::json::Value;
namespace js = palomint::jsonschema;

// A request body of an order endpoint: 60 keywords in all.
constexpr std::string_view kOperationSchema = R"({
  "type": "object",
  "title": "Order",
  "description": "An order placed by a customer",
  "required": ["id", "customer", "items", "status"],
  "additionalProperties": false,
  "properties": {
    "id": {"type": "string", "format": "uuid", "pattern": "^[0-9a-f-]{36}$"},
    "customer": {
      "type": "object",
      "required": ["name", "email"],
      "properties": {
        "name": {"type": "string", "minLength": 1, "maxLength": 120},
        "email": {"type": "string", "format": "email", "maxLength": 254},
        "phone": {"type": "string", "pattern": "^\\+?[0-9 ]{6,20}$"}
      }
    },
    "items": {
      "type": "array",
      "minItems": 1,
      "maxItems": 100,
      "items": {
        "type": "object",
        "required": ["sku", "quantity"],
        "properties": {
          "sku": {"type": "string", "pattern": "^[A-Z]{3}-[0-9]{4}$"},
          "quantity": {"type": "integer", "minimum": 1, "maximum": 1000},
          "price": {"type": "number", "minimum": 0, "exclusiveMinimum": true, "multipleOf": 0.01}
        }
      }
    },
    "status": {"type": "string", "enum": ["new", "paid", "shipped", "cancelled"]},
    "notes": {"type": "string", "maxLength": 2000, "default": ""},
    "tags": {"type": "array", "uniqueItems": true, "items": {"type": "string"}},
    "createdAt": {"type": "string", "format": "date-time"},
    "discount": {"type": "number", "minimum": 0, "maximum": 100},
    "shipping": {
      "type": "object",
      "required": ["street"],
      "properties": {
        "street": {"type": "string", "maxLength": 200},
        "zip": {"type": "string", "pattern": "^[0-9]{5}$"},
        "country": {"type": "string", "minLength": 2, "maxLength": 2}
      }
    }
  }
})";

// Aborts on text that does not parse, so a benchmark never runs on a missing schema.
Value parsed(std::string_view text) {
  auto value = palomint::json::read_json(text);
  if (!value) std::abort();
  return std::move(*value);
}

// The yes/no entry point: it only answers whether the schema meets the draft 4 meta-schema.
void BM_Draft4IsValid(benchmark::State& state) {
  const Value schema = parsed(kOperationSchema);
  for (auto _ : state) benchmark::DoNotOptimize(js::meta_draft4_root_is_valid(schema));
}
BENCHMARK(BM_Draft4IsValid);

// The first-error entry point on a valid schema, so the timed path finds no error.
void BM_Draft4FirstErrorValid(benchmark::State& state) {
  const Value schema = parsed(kOperationSchema);
  for (auto _ : state) benchmark::DoNotOptimize(js::check_meta_schema_draft4(schema));
}
BENCHMARK(BM_Draft4FirstErrorValid);

// A bad "type" deep inside: the anyOf error with both branch lists.
void BM_Draft4FirstErrorAnyOf(benchmark::State& state) {
  // "file" is not a JSON Schema type, and it sits three levels down under properties/a/items.
  const Value schema = parsed(R"({"properties": {"a": {"items": {"type": "file"}}}})");
  for (auto _ : state) benchmark::DoNotOptimize(js::check_meta_schema_draft4(schema));
}
BENCHMARK(BM_Draft4FirstErrorAnyOf);

// The same schema as OpenAPI 3.1 writes it: the exclusive bound is a number from draft 6 on.
std::string modern_operation_schema() {
  std::string text(kOperationSchema);
  const std::string_view from = R"("exclusiveMinimum": true)";
  // Only the first occurrence is replaced, and kOperationSchema has exactly one (on "price"); find
  // must succeed or the replace position is invalid.
  text.replace(text.find(from), from.size(), R"("exclusiveMinimum": 0)");
  return text;
}

void BM_Draft202012IsValid(benchmark::State& state) {
  const Value schema = parsed(modern_operation_schema());
  // Aborts before timing if the meta-schema rejects the schema, so the loop measures only the
  // accepting path.
  if (!js::meta_draft202012_root_is_valid(schema)) std::abort();
  for (auto _ : state) benchmark::DoNotOptimize(js::meta_draft202012_root_is_valid(schema));
}
BENCHMARK(BM_Draft202012IsValid);

void BM_Draft202012FirstErrorValid(benchmark::State& state) {
  const Value schema = parsed(modern_operation_schema());
  for (auto _ : state) benchmark::DoNotOptimize(js::check_meta_schema_draft202012(schema));
}
BENCHMARK(BM_Draft202012FirstErrorValid);

void BM_Draft202012AllErrorsValid(benchmark::State& state) {
  const Value schema = parsed(modern_operation_schema());
  for (auto _ : state) {
    // The list is made fresh each iteration, so the cost of collecting errors into it falls inside
    // the timing.
    js::MetaErrorList errors;
    js::meta_draft202012_root_iter_errors(schema, js::LazyLocation(), errors);
    benchmark::DoNotOptimize(errors);
  }
}
BENCHMARK(BM_Draft202012AllErrorsValid);

void BM_Draft202012FirstErrorAnyOf(benchmark::State& state) {
  // The same bad "type" checked under 2020-12, for comparison with the draft 4 figure.
  const Value schema = parsed(R"({"properties": {"a": {"items": {"type": "file"}}}})");
  for (auto _ : state) benchmark::DoNotOptimize(js::check_meta_schema_draft202012(schema));
}
BENCHMARK(BM_Draft202012FirstErrorAnyOf);

// 2019-09 runs on the same modern schema, with no check of the result before timing.
void BM_Draft201909IsValid(benchmark::State& state) {
  const Value schema = parsed(modern_operation_schema());
  for (auto _ : state) benchmark::DoNotOptimize(js::meta_draft201909_root_is_valid(schema));
}
BENCHMARK(BM_Draft201909IsValid);

}  // namespace

BENCHMARK_MAIN();
