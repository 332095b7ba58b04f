// Schemas for the validator benchmarks: parsed from text, registered and built as users
// build them; any failure aborts the benchmark.
#pragma once

#include <cstdlib>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "jsonschema/compiler.h"
#include "referencing/registry.h"

namespace palomint::bench {

inline json::Value parse(std::string_view text) {
  auto value = json::read_json(text);
  if (!value) std::abort();
  return std::move(*value);
}

inline jsonschema::Validator build(const json::Value& schema,
                                   referencing::Draft draft = referencing::Draft::Draft202012) {
  auto builder = referencing::register_schema_resource({}, "json-schema:///", schema, draft);
  if (!builder) std::abort();
  auto registry = std::move(*builder).prepare();
  if (!registry) std::abort();
  auto validator = jsonschema::build_validator({}, schema, draft, *registry);
  if (!validator) std::abort();
  return std::move(*validator);
}

}  // namespace palomint::bench
