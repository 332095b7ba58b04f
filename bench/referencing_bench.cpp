// Registry builds as a validator set-up runs them: one schema registered and prepared.
// Most tracked schemas have no external references; those must cost microseconds.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "json/reader.h"
#include "referencing/registry.h"

namespace palomint::referencing {
namespace {

// A request body of an API description: nested objects, arrays and enums, no references.
constexpr std::string_view kPlainSchema = R"({
  "type": "object",
  "required": ["id", "name", "items"],
  "properties": {
    "id": {"type": "integer", "minimum": 1},
    "name": {"type": "string", "maxLength": 200},
    "status": {"type": "string", "enum": ["new", "paid", "shipped", "cancelled"]},
    "address": {
      "type": "object",
      "properties": {
        "street": {"type": "string"}, "city": {"type": "string"},
        "zip": {"type": "string", "pattern": "^[0-9]{5}$"}
      }
    },
    "items": {
      "type": "array",
      "items": {
        "type": "object",
        "properties": {
          "sku": {"type": "string"}, "quantity": {"type": "integer", "minimum": 1},
          "price": {"type": "number"}, "tags": {"type": "array", "items": {"type": "string"}}
        }
      }
    }
  }
})";

// The same shape with local definitions, a remote document and a meta-schema reference.
constexpr std::string_view kReferencingSchema = R"({
  "type": "object",
  "properties": {
    "id": {"$ref": "#/$defs/id"},
    "owner": {"$ref": "http://h/common.json#/$defs/user"},
    "items": {"type": "array", "items": {"$ref": "#/$defs/item"}},
    "schema": {"$ref": "https://json-schema.org/draft/2020-12/schema"}
  },
  "$defs": {
    "id": {"type": "integer", "minimum": 1},
    "item": {"type": "object", "properties": {"sku": {"type": "string"}, "id": {"$ref": "#/$defs/id"}}}
  }
})";

// Same references, without the meta-schema one.
constexpr std::string_view kLocalAndRemoteSchema = R"({
  "type": "object",
  "properties": {
    "id": {"$ref": "#/$defs/id"},
    "owner": {"$ref": "http://h/common.json#/$defs/user"},
    "items": {"type": "array", "items": {"$ref": "#/$defs/item"}}
  },
  "$defs": {
    "id": {"type": "integer", "minimum": 1},
    "item": {"type": "object", "properties": {"sku": {"type": "string"}, "id": {"$ref": "#/$defs/id"}}}
  }
})";

constexpr std::string_view kCommon = R"({
  "$defs": {"user": {"type": "object", "properties": {"name": {"type": "string"}}}}
})";

// Serves the one remote document from memory, so the figure is the registry's own cost.
class MemoryRetriever final : public Retrieve {
 public:
  std::expected<json::Value, RetrieveError> retrieve(const Uri& uri) const override {
    if (uri.text() != "http://h/common.json") {
      return std::unexpected(RetrieveError(RetrieveErrorKind::Http, "404"));
    }
    return common_;
  }

 private:
  json::Value common_ = *json::read_json(kCommon);
};

void build(benchmark::State& state, std::string_view text) {
  const json::Value schema = *json::read_json(text);
  const auto retriever = std::make_shared<MemoryRetriever>();
  for (auto _ : state) {
    RegistryBuilder builder;
    builder.set_retriever(retriever);
    builder.set_draft(Draft::Draft202012);
    auto registered =
        register_schema_resource(std::move(builder), "json-schema:///", schema, Draft::Draft202012);
    auto registry = std::move(*registered).prepare();
    if (!registry) state.SkipWithError(registry.error().message().c_str());
    benchmark::DoNotOptimize(registry);
  }
}

void BM_RegistryWithoutReferences(benchmark::State& state) {
  build(state, kPlainSchema);
}
BENCHMARK(BM_RegistryWithoutReferences);

void BM_RegistryWithLocalAndRemoteReferences(benchmark::State& state) {
  build(state, kLocalAndRemoteSchema);
}
BENCHMARK(BM_RegistryWithLocalAndRemoteReferences);

void BM_RegistryWithMetaSchemaReference(benchmark::State& state) {
  build(state, kReferencingSchema);
}
BENCHMARK(BM_RegistryWithMetaSchemaReference);

}  // namespace
}  // namespace palomint::referencing

BENCHMARK_MAIN();
