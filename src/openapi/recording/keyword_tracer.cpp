#include "openapi/recording/keyword_tracer.h"

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "json/numbers.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

namespace {

using jsonschema::TraceOutcome;

// Keywords that can never fail on their own once the location holding them passed.
constexpr std::array<std::string_view, 10> kDerivedKeywords = {
    "additionalProperties", "additionalItems",  "unevaluatedItems", "unevaluatedProperties",
    "uniqueItems",          "exclusiveMaximum", "exclusiveMinimum", "allOf",
    "properties",           "patternProperties"};

// Events under a dynamic reference name locations that depend on the path taken, not ones
// of the schema.
bool ignored(std::string_view location) {
  // One byte scan settles the usual location, which holds no "$".
  if (location.find('$') == std::string_view::npos) return false;
  return location.find("/$dynamicRef/") != std::string_view::npos ||
         location.find("/$recursiveRef/") != std::string_view::npos;
}

// A sign, then digits only, within the signed or unsigned 64-bit range.
bool integral_text(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const char* end = text.data() + text.size();
  const char* first = text.data() + (text.front() == '+' ? 1 : 0);
  if (text.front() == '-') {
    std::int64_t value = 0;
    return std::from_chars(first, end, value).ec == std::errc();
  }
  std::uint64_t value = 0;
  return std::from_chars(first, end, value).ec == std::errc();
}

void mark_complete_when_covered(KeywordMap& map) {
  if (map.complete) return;
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    const EntryState state = map.state_at(slot);
    if (state.kind == KeywordEntryKind::Keyword && !state.has(EntryState::kCovered)) return;
  }
  map.complete = true;
}

std::string child_text(std::string_view location, std::size_t index) {
  std::string text(location);
  text += '/';
  text += std::to_string(index);
  return text;
}

}  // namespace

void KeywordTracer::on_keyword(const jsonschema::TraceEvent& event) {
  const std::string_view location = event.keyword_location.as_str();
  const std::optional<std::size_t> slot = slot_of(event.keyword_location);
  if (!slot) return;
  const bool covered_before = map_.entry_at(*slot).covered();
  map_.update_at(*slot, [&](KeywordEntry& entry) {
    switch (event.outcome) {
      case TraceOutcome::NotApplicable:
        ++entry.not_applicable;
        break;
      case TraceOutcome::Invalid:
        ++entry.invalid;
        break;
      case TraceOutcome::Valid:
        ++entry.valid;
        break;
    }
  });
  if (event.outcome == TraceOutcome::Valid) {
    const std::size_t slash = location.rfind('/');
    if (slash != std::string_view::npos) {
      const std::string_view keyword = location.substr(slash + 1);
      if (keyword == "enum") {
        mark_enum_item(event.instance_location, location, *slot);
      } else if (keyword == "type") {
        mark_type_items(event.instance_location, location, *slot);
      }
    }
    credit_derived(location, *slot);
  }
  if (!covered_before && map_.entry_at(*slot).covered()) {
    map_.update_at(*slot, [&](KeywordEntry& entry) { entry.first_covered = timestamp_; });
  }
  mark_complete_when_covered(map_);
}

std::optional<std::size_t> KeywordTracer::slot_of(const jsonschema::Location& location) {
  // Keyed by the text's address: the kept copy holds the text alive, so no other location
  // can take that address during the trace.
  auto [found, added] = slots_.try_emplace(location.as_str().data());
  if (added) {
    found->second.location = location;
    if (!ignored(location.as_str())) found->second.slot = map_.find(location.as_str());
  }
  return found->second.slot;
}

std::optional<KeywordTracer::Members> KeywordTracer::members_and_value(
    const jsonschema::LazyLocation& path, std::string_view location, std::size_t slot) {
  auto [found, added] = members_.try_emplace(slot, nullptr);
  if (added) {
    const json::Value* keyword = referencing::pointer_lookup(schema_, location);
    if (keyword != nullptr && keyword->is_array()) found->second = keyword;
  }
  const json::Value* members = found->second;
  if (members == nullptr) return std::nullopt;
  const json::Value* value = referencing::pointer_lookup(instance_, path.to_location().as_str());
  if (value == nullptr) return std::nullopt;
  return Members{members->items(), value};
}

void KeywordTracer::mark_enum_item(const jsonschema::LazyLocation& path, std::string_view location,
                                   std::size_t slot) {
  // A propertyNames schema reports at the object, whose value is no member: nothing to credit.
  const std::optional<Members> found = members_and_value(path, location, slot);
  if (!found) return;
  const auto [items, value] = *found;
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (json::json_equal(items[index], *value)) {
      credit_member(location, index, false);
      return;
    }
  }
}

void KeywordTracer::mark_type_items(const jsonschema::LazyLocation& path, std::string_view location,
                                    std::size_t slot) {
  const std::optional<Members> found = members_and_value(path, location, slot);
  if (!found) return;
  const auto [items, value] = *found;
  // By kind, in the order of json::Kind; an integral number is an "integer" first.
  static constexpr std::array<std::string_view, 6> kTypeNames = {"null",   "boolean", "number",
                                                                 "string", "array",   "object"};
  std::array<std::string_view, 2> names = {kTypeNames[static_cast<std::size_t>(value->kind())]};
  std::size_t count = 1;
  if (value->is_number() && integral_text(value->number_text())) {
    names = {"integer", "number"};
    count = 2;
  }
  for (std::size_t n = 0; n < count; ++n) {
    for (std::size_t index = 0; index < items.size(); ++index) {
      if (items[index].is_string() && items[index].as_string() == names[n]) {
        credit_member(location, index, true);
        break;
      }
    }
  }
}

void KeywordTracer::credit_member(std::string_view location, std::size_t index,
                                  bool both_counters) {
  map_.update(child_text(location, index), [&](KeywordEntry& entry) {
    ++entry.valid;
    if (both_counters) ++entry.invalid;
  });
}

void KeywordTracer::credit_derived(std::string_view location, std::size_t slot) {
  if (!credited_.insert(slot).second) return;
  std::string text(location);
  text += '/';
  const std::size_t base = text.size();
  for (std::string_view keyword : kDerivedKeywords) {
    text.resize(base);
    text += keyword;
    const std::optional<std::size_t> slot = map_.find(text);
    if (!slot) continue;
    const KeywordEntry& entry = map_.entry_at(*slot);
    if (entry.kind != KeywordEntryKind::Keyword ||
        entry.satisfiability() != Satisfiability::Positive || entry.valid != 0) {
      continue;
    }
    map_.update_at(*slot, [&](KeywordEntry& changed) {
      changed.valid = 1;
      changed.first_covered = timestamp_;
    });
  }
}

void trace_validation(KeywordMap& map, const json::Value& schema, const json::Value& instance,
                      const jsonschema::SchemaNode& root, double timestamp) {
  KeywordTracer tracer(map, schema, instance, timestamp);
  jsonschema::trace_root(root, instance, tracer);
}

void credit_file_type(KeywordMap& map, double timestamp, double& completed_at) {
  const bool complete_before = map.complete;
  map.update("/type", [&](KeywordEntry& entry) {
    if (entry.valid++ == 0) entry.first_covered = timestamp;
  });
  // The credit may cover the last open entry, after the trace looked for one.
  mark_complete_when_covered(map);
  if (!complete_before && map.complete) completed_at = timestamp;
}

void trace_tracked_value(const CompiledSchema* compiled, KeywordMap& map, const json::Value& value,
                         double timestamp, double& completed_at) {
  if (compiled == nullptr) return;
  const bool complete_before = map.complete;
  trace_validation(map, compiled->schema, value, compiled->validator.root(), timestamp);
  if (!complete_before && map.complete) completed_at = timestamp;
}

}  // namespace palomint::openapi
