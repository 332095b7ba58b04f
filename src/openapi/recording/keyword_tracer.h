// Counts the outcome of every keyword the validator reaches for one recorded value into the
// keyword map of the value's schema.
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/value.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/validate.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/parameter_validator.h"

namespace palomint::openapi {

// The trace callback of one traced value. Counting never stops a recording: an event at a
// location the map does not hold, or a member credit that cannot be placed, is skipped.
class KeywordTracer {
 public:
  KeywordTracer(KeywordMap& map, const json::Value& schema, const json::Value& instance,
                double timestamp)
      : map_(map), schema_(schema), instance_(instance), timestamp_(timestamp) {}

  void on_keyword(const jsonschema::TraceEvent& event);
  void operator()(const jsonschema::TraceEvent& event) { on_keyword(event); }

 private:
  // An enum or type array of the schema and the instance value an event names.
  struct Members {
    std::span<const json::Value> items;
    const json::Value* value;
  };
  std::optional<Members> members_and_value(const jsonschema::LazyLocation& path,
                                           std::string_view location, std::size_t slot);
  void mark_enum_item(const jsonschema::LazyLocation& path, std::string_view location,
                      std::size_t slot);
  void mark_type_items(const jsonschema::LazyLocation& path, std::string_view location,
                       std::size_t slot);
  // The map slot of an event's location; none for a location the map does not hold.
  std::optional<std::size_t> slot_of(const jsonschema::Location& location);
  void credit_member(std::string_view location, std::size_t index, bool both_counters);
  void credit_derived(std::string_view location, std::size_t slot);

  KeywordMap& map_;
  const json::Value& schema_;
  const json::Value& instance_;
  double timestamp_;
  // Slots whose derived keywords this trace already credited: a location is met once per
  // item of a list, and what it credited stays credited.
  absl::flat_hash_set<std::size_t> credited_;
  // The slot of each location text met in this trace: most are met once per list item.
  struct KnownLocation {
    jsonschema::Location location;
    std::optional<std::size_t> slot;
  };
  absl::flat_hash_map<const char*, KnownLocation> slots_;
  // The enum or type array of each slot met in this trace, null when the keyword holds none.
  absl::flat_hash_map<std::size_t, const json::Value*> members_;
};

// Walks `instance` through the validator rooted at `root` (built from `schema`, whose map is
// `map`), counting every keyword event and then the overall outcome at the schema root.
void trace_validation(KeywordMap& map, const json::Value& schema, const json::Value& instance,
                      const jsonschema::SchemaNode& root, double timestamp);

// Traces one recorded value of a tracked schema, stamping `completed_at` when this trace
// completes the map. A schema without a validator traces nothing.
void trace_tracked_value(const CompiledSchema* compiled, KeywordMap& map, const json::Value& value,
                         double timestamp, double& completed_at);

// The Swagger 2.0 "file" type, left out of the compiled schema: one valid outcome for the
// "/type" entry per formData value read as one value, stamping `completed_at` when the credit
// completes the map.
void credit_file_type(KeywordMap& map, double timestamp, double& completed_at);

}  // namespace palomint::openapi
