// The scalar core keywords on their hot paths, with the heap allocations each call makes.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "counted_allocations.h"
#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "jsonschema/node.h"
#include "jsonschema/numeric_keywords.h"
#include "jsonschema/size_keywords.h"
#include "jsonschema/type_keywords.h"
#include "jsonschema/unique_items.h"
#include "jsonschema/value_keywords.h"
#include "referencing/registry.h"

namespace palomint::jsonschema {
namespace {

// Unchecked dereference: every text passed here is a literal that must parse.
json::Value parse(std::string_view text) {
  return *json::read_json(text);
}

// Aborts both on a failed compile and on a success that holds an empty box, so no benchmark calls
// through a null validator.
BoxedValidator take(CompileResult built) {
  if (!built || !*built) std::abort();
  return std::move(*built);
}

void run(benchmark::State& state, auto&& body) {
  bench::run_counting_allocations(state, body);
}

// The instance and context are made once, outside the timed loop, and reused by every call. The
// allocations counted per call are therefore those of is_valid alone.
void keyword_is_valid(benchmark::State& state, BoxedValidator validator,
                      std::string_view instance_text) {
  json::Value instance = parse(instance_text);
  ValidationContext context;
  run(state, [&] { return validator->is_valid(instance, context); });
}

// These benchmarks pair a limit with an instance to reach each numeric path: an unsigned or signed
// limit with a like instance, an integer limit with a decimal instance, a decimal with a decimal,
// and an instance (1e400) beyond the range of a double.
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
// The divisors cover an integer, a decimal (0.01 against 19.99), and a 33-digit instance, which is
// past the 20 digits that 64-bit integers reach.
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
// The same integer check on a number written with a fractional point; only the time is taken, the
// verdict is not checked.
void BM_TypeIntegerWrittenWithPoint(benchmark::State& state) {
  keyword_is_valid(state, take(build_type(Location(), parse(R"("integer")"))), "12345.0");
}
// "j" is the tenth of eleven strings, so it sits near the end of the list.
void BM_EnumElevenStrings(benchmark::State& state) {
  keyword_is_valid(
      state,
      take(build_enum(Location(), parse(R"(["a","b","c","d","e","f","g","h","i","j","k"])"))),
      R"("j")");
}
// maxLength also takes the draft. The 29-byte instance is under the limit of 64.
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

// The schema compiled as users compile it, under 2020-12.
Validator build_2020_12(const json::Value& schema, const ValidationOptions& options = {}) {
  // build_validator takes the prepared registry, so registration and prepare must come first; any
  // failure aborts the run.
  auto builder = referencing::register_schema_resource({}, "json-schema:///", schema,
                                                       referencing::Draft::Draft202012);
  if (!builder) std::abort();
  auto registry = std::move(*builder).prepare();
  if (!registry) std::abort();
  auto built = build_validator(options, schema, referencing::Draft::Draft202012, *registry);
  if (!built) std::abort();
  return std::move(*built);
}

// An object of ten members against a schema of "type", "properties", "required" and limits,
// compiled as users compile it.
struct TenMembers {
  // The default schema types and bounds every member; WalkOnly passes its own schema text but
  // keeps the same instance.
  explicit TenMembers(std::string_view schema_text = R"({
          "type": "object", "minProperties": 1, "maxProperties": 20,
          "required": ["id", "name", "price"],
          "properties": {
            "id": {"type": "integer", "minimum": 1},
            "name": {"type": "string", "minLength": 1, "maxLength": 64},
            "price": {"type": "number", "minimum": 0, "maximum": 1000000},
            "quantity": {"type": "integer", "minimum": 0},
            "sku": {"type": "string", "maxLength": 16},
            "weight": {"type": "number", "exclusiveMinimum": 0},
            "category": {"enum": ["tools", "toys", "food"]},
            "rating": {"type": "integer", "minimum": 1, "maximum": 5},
            "stock": {"type": "integer", "minimum": 0},
            "code": {"type": "string"}}})")
      : schema(parse(schema_text)), instance(parse(R"({
          "id": 123456, "name": "widget", "price": 19.99, "quantity": 7, "sku": "AB-1234",
          "weight": 0.75, "category": "tools", "rating": 4, "stock": 1500, "code": "x"})")) {
    // The optional lets the validator be built in the constructor body, once schema has been
    // initialized from its text.
    validator.emplace(build_2020_12(schema));
  }

  json::Value schema;
  json::Value instance;
  std::optional<Validator> validator;
};

void BM_ObjectOfTenMembers(benchmark::State& state) {
  TenMembers fixture;
  ValidationContext context;
  // The root node is fetched once and called directly with a reused context, whereas the trace
  // benchmark goes through the Validator.
  const SchemaNode& root = fixture.validator->root();
  run(state, [&] { return root.is_valid(fixture.instance, context); });
}
BENCHMARK(BM_ObjectOfTenMembers);

void BM_ObjectOfTenMembersTrace(benchmark::State& state) {
  TenMembers fixture;
  std::size_t events = 0;
  // The callback only counts, so the figure is the cost of tracing plus a trivial callback; events
  // accumulates over all iterations.
  auto count = [&](const TraceEvent&) { ++events; };
  run(state, [&] { return fixture.validator->trace(fixture.instance, TraceCallback(count)); });
  benchmark::DoNotOptimize(events);
}
BENCHMARK(BM_ObjectOfTenMembersTrace);

// The walk of "properties" and "required" alone: every member schema is true.
void BM_ObjectOfTenMembersWalkOnly(benchmark::State& state) {
  // Every member schema is true and there are no type or size limits, so the time is the walk of
  // 10 instance members and the 3 required names.
  TenMembers fixture(R"({"required": ["id", "name", "price"], "properties": {
      "id": true, "name": true, "price": true, "quantity": true, "sku": true, "weight": true,
      "category": true, "rating": true, "stock": true, "code": true}})");
  ValidationContext context;
  const SchemaNode& root = fixture.validator->root();
  run(state, [&] { return root.is_valid(fixture.instance, context); });
}
BENCHMARK(BM_ObjectOfTenMembersWalkOnly);

void BM_UniqueItemsFifteenNumbers(benchmark::State& state) {
  // All fifteen numbers are distinct, so every pair must be compared and the array passes.
  keyword_is_valid(state, take(build_unique_items(Location(), parse("true"))),
                   "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15]");
}
BENCHMARK(BM_UniqueItemsFifteenNumbers);

// The one keyword of a schema compiled with formats asserted, called on a typical value.
void single_keyword(benchmark::State& state, std::string_view schema_text,
                    std::string_view instance_text) {
  ValidationOptions options;
  // Format checking is switched on, so each "format" schema below compiles to a checking keyword.
  options.set_validate_formats(true);
  const Validator validator = build_2020_12(parse(schema_text), options);
  // The first entry of the root's compiled keywords is the keyword itself, since each schema here
  // has only one; validator stays in scope for the whole loop, so keyword stays valid.
  const Validate& keyword = *validator.root().inner().entries().front().validator;
  const json::Value instance = parse(instance_text);
  ValidationContext context;
  run(state, [&] { return keyword.is_valid(instance, context); });
}

void BM_FormatDateTime(benchmark::State& state) {
  single_keyword(state, R"({"format": "date-time"})", R"("2024-05-17T13:45:30.250+02:00")");
}
void BM_FormatEmail(benchmark::State& state) {
  single_keyword(state, R"({"format": "email"})", R"("jane.doe@mail.example.com")");
}
void BM_FormatUuid(benchmark::State& state) {
  single_keyword(state, R"({"format": "uuid"})", R"("2eb8aa08-aa98-11ea-b4aa-73b441d16380")");
}
void BM_FormatIpv4(benchmark::State& state) {
  single_keyword(state, R"({"format": "ipv4"})", R"("192.168.100.254")");
}
void BM_FormatUri(benchmark::State& state) {
  single_keyword(state, R"({"format": "uri"})",
                 R"("https://api.example.com/v1/orders/1234?expand=items#summary")");
}
void BM_FormatIdnHostname(benchmark::State& state) {
  single_keyword(state, R"({"format": "idn-hostname"})", R"("m\u00fcnchen.example.de")");
}
void BM_PatternSlug(benchmark::State& state) {
  // The instance has 19 characters, inside the 3 to 32 range, so the pattern matches.
  single_keyword(state, R"({"pattern": "^[a-z0-9-]{3,32}$"})", R"("order-item-20-chars")");
}
BENCHMARK(BM_FormatDateTime);
BENCHMARK(BM_FormatEmail);
BENCHMARK(BM_FormatUuid);
BENCHMARK(BM_FormatIpv4);
BENCHMARK(BM_FormatUri);
BENCHMARK(BM_FormatIdnHostname);
BENCHMARK(BM_PatternSlug);

}  // namespace
}  // namespace palomint::jsonschema

BENCHMARK_MAIN();
