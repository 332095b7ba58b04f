// Counts the outcome of every keyword the validator reaches for one recorded value into the
// keyword map of the value's schema.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"
#include "jsonschema/location.h"
#include "jsonschema/node.h"
#include "jsonschema/validate.h"
#include "openapi/model/record_journal.h"
#include "openapi/schema/keyword_map.h"
#include "openapi/schema/parameter_validator.h"

namespace palomint::openapi {

struct TraceMemo;
struct TracePlace;

// The trace callback of one traced value. Counting never stops a recording: an event at a
// location the map does not hold, or a member credit that cannot be placed, is skipped.
// What it learns of each location is kept with the map, so later values find a location by
// the address of the validator's own text instead of by its text. Every change it makes can be
// taken back through the journal: an entry is kept as it was in the memo the first time a
// recording meets it, and the rest is logged first.
class KeywordTracer {
 public:
  KeywordTracer(KeywordMap& map, const json::Value& schema, const json::Value& instance,
                double timestamp, RecordJournal& journal);

  void on_keyword(const jsonschema::TraceEvent& event);
  void operator()(const jsonschema::TraceEvent& event) { on_keyword(event); }
  // Sets the map complete once every Keyword entry is covered.
  void finish();

  // The enum or type array at a slot, whose matched member a valid outcome credits; kept in
  // the memo.
  struct SlotInfo;

 private:
  [[gnu::noinline]] void on_keyword_first(const jsonschema::TraceEvent& event);
  void count(TracePlace& found, std::string_view location, const jsonschema::TraceEvent& event);
  void first_met(TracePlace& found, std::string_view location);
  [[gnu::noinline]] void credit_valid(TracePlace& found, std::string_view location,
                                      const jsonschema::TraceEvent& event);
  std::unique_ptr<SlotInfo> examine(std::string_view location);
  std::int64_t member_slot(SlotInfo& info, std::string_view location, std::size_t index);
  const json::Value* instance_at(const jsonschema::LazyLocation& path) const;
  void mark_enum_item(SlotInfo& info, std::string_view location, const json::Value& value);
  void mark_type_items(SlotInfo& info, std::string_view location, const json::Value& value);
  void credit(std::int64_t slot, bool both_counters);

  KeywordMap& map_;
  TraceMemo& memo_;
  RecordJournal& journal_;
  const std::uint64_t epoch_;  // the journal's, for this trace
  const std::uint64_t seen_;   // its low half, in the high half as places note it
  // A place whose image is older than this, the start of the recording, takes one inline.
  const std::uint64_t image_below_;
  const json::Value& schema_;
  const json::Value& instance_;
  double timestamp_;
  bool newly_covered_ = false;
};

// Walks `instance` through the validator rooted at `root` (built from `schema`, whose map is
// `map`), counting every keyword event and then the overall outcome at the schema root. A
// walk that a reference bound cut counts nothing: the bound is given instead. What it counts
// is logged in `journal`.
[[nodiscard]] std::expected<void, jsonschema::BoundCut> trace_validation(
    KeywordMap& map, const json::Value& schema, const json::Value& instance,
    const jsonschema::SchemaNode& root, double timestamp, RecordJournal& journal);

// Traces one recorded value of a tracked schema, stamping `completed_at` when this trace
// completes the map. A schema without a validator traces nothing. Where a bound cut the walk,
// the value is not traced: the bound is given instead.
[[nodiscard]] std::expected<void, jsonschema::BoundCut> trace_tracked_value(
    const CompiledSchema* compiled, KeywordMap& map, const json::Value& value, double timestamp,
    double& completed_at, RecordJournal& journal);

// What names a value of an exchange (`what`) as not traced, for the operation's errors.
std::string untraced_text(std::string_view what, jsonschema::BoundCut bound);
// The same for a value untraced for `reason`.
std::string untraced_text(std::string_view what, std::string_view reason);

// The Swagger 2.0 "file" type, left out of the compiled schema: one valid outcome for the
// "/type" entry per formData value read as one value, stamping `completed_at` when the credit
// completes the map.
void credit_file_type(KeywordMap& map, double timestamp, double& completed_at,
                      RecordJournal& journal);

// A value counted but not traced (of a type read nowhere, or one that does not parse): a map
// with no keyword left to cover is complete with it, which stamps `completed_at`, as a traced
// value would.
void complete_untraced(KeywordMap& map, double timestamp, double& completed_at,
                       RecordJournal& journal);

}  // namespace palomint::openapi
