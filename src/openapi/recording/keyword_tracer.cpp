#include "openapi/recording/keyword_tracer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

void mark_complete_when_covered(KeywordMap& map, RecordJournal& journal) {
  if (map.complete) return;
  for (std::size_t slot = 0; slot < map.size(); ++slot) {
    const EntryState state = map.state_at(slot);
    if (state.kind == KeywordEntryKind::Keyword && !state.has(EntryState::kCovered)) return;
  }
  journal.save(map.complete);
  map.complete = true;
}

void stamp_completion(double& completed_at, double timestamp, RecordJournal& journal) {
  journal.save(completed_at);
  completed_at = timestamp;
}

// The value at a path whose steps are each a member of an object or an item of an array,
// found without writing the path out; `plain` turns false at any other step, which the
// pointer text then settles.
const json::Value* step_to(const json::Value& root, const jsonschema::LazyLocation& path,
                           bool& plain) {
  if (path.is_root()) return &root;
  const json::Value* parent = step_to(root, *path.parent(), plain);
  if (parent == nullptr || !plain) return nullptr;
  const jsonschema::LocationSegment& segment = path.segment();
  if (segment.is_index() && parent->is_array()) return parent->at(segment.index_value());
  if (!segment.is_index() && parent->is_object()) return parent->find(segment.property_name());
  plain = false;
  return nullptr;
}

std::string child_text(std::string_view location, std::size_t index) {
  std::string text(location);
  text += '/';
  text += std::to_string(index);
  return text;
}

}  // namespace

struct KeywordTracer::SlotInfo {
  enum class List : std::uint8_t { Enum, Type };
  List list = List::Enum;
  std::span<const json::Value> members;    // the enum, or the type array
  std::vector<std::int64_t> member_slots;  // by member index; -2 not looked up yet
};

// What the memo holds of one location.
struct TracePlace {
  static constexpr std::int32_t kUnknown = -2;
  // `saved_in` of a place not looked up yet.
  static constexpr std::uint64_t kLogged = ~std::uint64_t{0};

  const char* address = nullptr;  // null while the place is free
  // The text's size, and in the high half the low half of the journal's epoch when the place
  // was last met: one comparison per event tells that nothing needs doing.
  std::uint64_t seen = 0;
  std::int32_t slot = kUnknown;  // -1 when the map does not hold the location
  bool examined = false;         // once a valid outcome was met here
  KeywordMap::Handle handle{};
  std::unique_ptr<KeywordTracer::SlotInfo> list;  // for an enum or a type array
  // The entry as the first trace of a recording that met it, trace `saved_in`, found it: that
  // trace's undo puts it back, so a kept recording logs nothing per entry.
  std::uint64_t saved_in = kLogged;
  RecordJournal::EntryImage saved;
};

// A validator location's slot, looked up once by text and then by the text's address: the
// locations events name are the compiled validator's own, which stay where they are while it
// lives, and the map lives with its validator.
struct TraceMemo {
  static constexpr std::int32_t kUnknown = TracePlace::kUnknown;
  using Found = TracePlace;
  // Open addressing on the address, at most half full, so that nearly every event finds its
  // location at the first place it looks: one line read instead of a chain of lookups.
  std::vector<Found> table;
  std::size_t used = 0;
  std::size_t room = 0;  // places taken before the table grows
  std::size_t mask = 0;
  int shift = 64;
  Found root;  // the empty text, which has no address
  // The high half of the journal's epoch at the last trace: places note only the low half.
  std::uint32_t epochs_high = 0;

  // The place of an address entered before, without making room: taking a change back must
  // not allocate.
  Found* entered(const char* address) {
    if (address == nullptr) return &root;
    if (table.empty()) return nullptr;
    for (std::size_t at = place(address);; at = (at + 1) & mask) {
      if (table[at].address == address) return &table[at];
      if (table[at].address == nullptr) return nullptr;
    }
  }

  Found& find(const char* address) {
    if (address == nullptr) return root;
    if (used >= room) grow();
    return enter(address);
  }
  // The same once there is room.
  Found& enter(const char* address) {
    for (std::size_t at = place(address);; at = (at + 1) & mask) {
      Found& found = table[at];
      if (found.address == address) return found;
      if (found.address == nullptr) {
        found.address = address;
        ++used;
        return found;
      }
    }
  }

  // Every place counts as not met in any epoch whose low half it noted.
  void forget_epochs() noexcept {
    root.seen = static_cast<std::uint32_t>(root.seen);
    for (Found& found : table) found.seen = static_cast<std::uint32_t>(found.seen);
  }

 private:
  // Spread by multiplication: location texts lie at addresses that share their low bits.
  std::size_t place(const char* address) const {
    return (reinterpret_cast<std::uintptr_t>(address) * 0x9E3779B97F4A7C15ULL) >> shift;
  }
  void grow() {
    std::vector<Found> old(std::max<std::size_t>(64, table.size() * 2));
    old.swap(table);
    shift = 64 - std::countr_zero(table.size());
    mask = table.size() - 1;
    room = table.size() / 2;
    for (Found& found : old) {
      if (found.address == nullptr) continue;
      std::size_t at = place(found.address);
      while (table[at].address != nullptr) at = (at + 1) & mask;
      table[at] = std::move(found);
    }
  }
};

namespace {

// Saves an entry whole before a credit changes it, for a recording taken back.
auto saving_entry(RecordJournal& journal) {
  return [&journal](KeywordEntry& before, EntryState& state) { journal.save_entry(before, state); };
}

// A location examined by a recording taken back is examined again by the next value.
void forget_examined(const RecordJournal::Undo& undo) noexcept {
  auto* memo = static_cast<TraceMemo*>(undo.at);
  if (TraceMemo::Found* found =
          memo->entered(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(undo.value)))) {
    found->examined = false;
    found->list.reset();
  }
}

// Takes back a trace: every entry whose image it kept in the memo is put back as it was, unless
// an earlier image of the entry was put back already (one location compiled at two places, or
// an entry a credit saved in the log before the trace met it).
void restore_traced(const RecordJournal::Undo& undo) noexcept {
  auto* memo = static_cast<TraceMemo*>(undo.at);
  const auto put_back = [&](TracePlace& found) {
    if (found.saved_in == undo.value) {
      found.saved.put_if_earlier(*found.handle.entry, *found.handle.state);
    }
  };
  put_back(memo->root);
  for (TracePlace& found : memo->table) put_back(found);
}

}  // namespace

KeywordTracer::KeywordTracer(KeywordMap& map, const json::Value& schema,
                             const json::Value& instance, double timestamp, RecordJournal& journal)
    : map_(map),
      memo_([&]() -> TraceMemo& {
        if (map.trace_memo == nullptr) map.trace_memo = std::make_shared<TraceMemo>();
        return *static_cast<TraceMemo*>(map.trace_memo.get());
      }()),
      journal_(journal),
      epoch_(journal.epoch()),
      seen_(epoch_ << 32),
      image_below_(journal.recording()),
      schema_(schema),
      instance_(instance),
      timestamp_(timestamp) {
  if (const auto high = static_cast<std::uint32_t>(epoch_ >> 32); memo_.epochs_high != high) {
    memo_.forget_epochs();
    memo_.epochs_high = high;
  }
  // Logged before the trace changes anything: taking the trace back ends with it.
  journal.add(&restore_traced, &memo_, epoch_);
}

void KeywordTracer::on_keyword(const jsonschema::TraceEvent& event) {
  // A place met for the first time, one whose entry goes to the log and what a valid outcome
  // credits beyond its counter lie out of line, so that the common case keeps to a few
  // registers.
  const std::string_view location = event.keyword_location.as_str();
  if (memo_.used >= memo_.room) [[unlikely]]
    return on_keyword_first(event);
  TracePlace& found = location.data() == nullptr ? memo_.root : memo_.enter(location.data());
  const std::uint64_t seen = seen_ | location.size();
  if (found.seen != seen) [[unlikely]] {
    // The first event of this trace here: the entry is kept as it is in the place.
    if (static_cast<std::uint32_t>(found.seen) != location.size() || found.saved_in >= image_below_)
        [[unlikely]]
      return on_keyword_first(event);
    found.seen = seen;
    if (found.slot >= 0) {
      found.saved.take(*found.handle.entry, *found.handle.state);
      found.saved_in = epoch_;
    }
  }
  count(found, location, event);
}

void KeywordTracer::on_keyword_first(const jsonschema::TraceEvent& event) {
  const std::string_view location = event.keyword_location.as_str();
  TracePlace& found = memo_.find(location.data());
  if (found.seen != (seen_ | location.size())) first_met(found, location);
  count(found, location, event);
}

inline void KeywordTracer::count(TracePlace& found, std::string_view location,
                                 const jsonschema::TraceEvent& event) {
  if (found.slot < 0) return;
  KeywordEntry& entry = *found.handle.entry;
  // The state mirrors the entry, and whether the entry is covered changes only when its valid
  // or invalid counter leaves zero: only then are the state's flags worked out again.
  std::uint8_t raised = 0;
  switch (event.outcome) {
    case TraceOutcome::NotApplicable:
      ++entry.not_applicable;
      return;
    case TraceOutcome::Invalid:
      if (entry.invalid++ == 0) raised = EntryState::kInvalid;
      break;
    case TraceOutcome::Valid:
      if (entry.valid++ == 0) raised = EntryState::kValid;
      break;
  }
  if (raised != 0) [[unlikely]] {
    std::uint8_t flags = found.handle.state->flags | raised;
    if ((flags & EntryState::kCovered) == 0 && entry.covered()) {
      entry.first_covered = timestamp_;
      newly_covered_ = true;
      flags |= EntryState::kCovered;
      if (timestamp_ != 0.0) flags |= EntryState::kTimed;
    }
    found.handle.state->flags = flags;
  }
  if (event.outcome == TraceOutcome::Valid && (!found.examined || found.list != nullptr))
      [[unlikely]]
    credit_valid(found, location, event);
}

void KeywordTracer::credit_valid(TracePlace& found, std::string_view location,
                                 const jsonschema::TraceEvent& event) {
  if (!found.examined) {
    journal_.add(&forget_examined, &memo_, reinterpret_cast<std::uintptr_t>(location.data()));
    found.examined = true;
    found.list = examine(location);
  }
  if (found.list == nullptr) return;
  SlotInfo& info = *found.list;
  if (const json::Value* value = instance_at(event.instance_location)) {
    if (info.list == SlotInfo::List::Enum) {
      mark_enum_item(info, location, *value);
    } else {
      mark_type_items(info, location, *value);
    }
  }
}

// The first event of this trace at a place that the inline path leaves: one not looked up
// yet, or whose entry goes to the log.
void KeywordTracer::first_met(TracePlace& found, std::string_view location) {
  const std::uint64_t recording = journal_.recording();
  if (found.slot == TraceMemo::kUnknown ||
      static_cast<std::uint32_t>(found.seen) != location.size()) {
    std::optional<std::size_t> slot = ignored(location) ? std::nullopt : map_.find(location);
    // The handle may allocate: the place is filled only once it is there.
    const KeywordMap::Handle handle = slot ? map_.handle_at(*slot) : KeywordMap::Handle{};
    // An image still owed to this recording goes to the log before the place names another
    // entry.
    if (found.slot >= 0 && found.saved_in >= recording && found.saved_in != TracePlace::kLogged) {
      journal_.save_entry_as(*found.handle.entry, *found.handle.state, found.saved);
    }
    found.saved_in = 0;
    found.slot = slot ? static_cast<std::int32_t>(*slot) : -1;
    found.handle = handle;
    found.examined = false;
    found.list.reset();
  }
  if (found.slot >= 0) {
    KeywordEntry& entry = *found.handle.entry;
    EntryState& state = *found.handle.state;
    // An earlier trace of this recording holds the image taken before it: the entry as it is
    // now goes to the log.
    if (found.saved_in >= recording) {
      journal_.save_entry(entry, state);
    } else {
      found.saved.take(entry, state);
      found.saved_in = epoch_;
    }
  }
  found.seen = seen_ | location.size();
}

// Credits the positive keywords nested in the location, which the first valid outcome there
// covers for good, and gives what later valid outcomes credit: the member of an enum or a
// type array that the value matched.
std::unique_ptr<KeywordTracer::SlotInfo> KeywordTracer::examine(std::string_view location) {
  std::string text(location);
  text += '/';
  const std::size_t base = text.size();
  for (std::string_view derived : kDerivedKeywords) {
    text.resize(base);
    text += derived;
    const std::optional<std::size_t> found = map_.find(text);
    if (!found) continue;
    const KeywordEntry& entry = map_.entry_at(*found);
    if (entry.kind != KeywordEntryKind::Keyword ||
        entry.satisfiability() != Satisfiability::Positive || entry.valid != 0) {
      continue;
    }
    map_.update_at(*found, saving_entry(journal_), [&](KeywordEntry& changed) {
      changed.valid = 1;
      changed.first_covered = timestamp_;
    });
    newly_covered_ = true;
  }
  const std::size_t slash = location.rfind('/');
  const std::string_view keyword =
      slash == std::string_view::npos ? std::string_view() : location.substr(slash + 1);
  if (keyword != "enum" && keyword != "type") return nullptr;
  const json::Value* members = referencing::pointer_lookup(schema_, location);
  if (members == nullptr || !members->is_array()) return nullptr;
  auto info = std::make_unique<SlotInfo>();
  info->list = keyword == "enum" ? SlotInfo::List::Enum : SlotInfo::List::Type;
  info->members = members->items();
  info->member_slots.assign(info->members.size(), -2);
  return info;
}

std::int64_t KeywordTracer::member_slot(SlotInfo& info, std::string_view location,
                                        std::size_t index) {
  std::int64_t& slot = info.member_slots[index];
  if (slot == -2) {
    std::optional<std::size_t> found = map_.find(child_text(location, index));
    slot = found ? static_cast<std::int64_t>(*found) : -1;
  }
  return slot;
}

// A propertyNames schema reports at the object, whose value is no member: nothing to credit.
const json::Value* KeywordTracer::instance_at(const jsonschema::LazyLocation& path) const {
  bool plain = true;
  const json::Value* value = step_to(instance_, path, plain);
  return plain ? value : referencing::pointer_lookup(instance_, path.to_location().as_str());
}

void KeywordTracer::mark_enum_item(SlotInfo& info, std::string_view location,
                                   const json::Value& value) {
  for (std::size_t index = 0; index < info.members.size(); ++index) {
    if (json::json_equal(info.members[index], value)) {
      credit(member_slot(info, location, index), false);
      return;
    }
  }
}

void KeywordTracer::mark_type_items(SlotInfo& info, std::string_view location,
                                    const json::Value& value) {
  // By kind, in the order of json::Kind; an integral number is an "integer" first.
  static constexpr std::array<std::string_view, 6> kTypeNames = {"null",   "boolean", "number",
                                                                 "string", "array",   "object"};
  std::array<std::string_view, 2> names = {kTypeNames[static_cast<std::size_t>(value.kind())]};
  std::size_t count = 1;
  if (value.is_number() && integral_text(value.number_text())) {
    names = {"integer", "number"};
    count = 2;
  }
  for (std::size_t n = 0; n < count; ++n) {
    for (std::size_t index = 0; index < info.members.size(); ++index) {
      if (info.members[index].is_string() && info.members[index].as_string() == names[n]) {
        credit(member_slot(info, location, index), true);
        break;
      }
    }
  }
}

void KeywordTracer::credit(std::int64_t slot, bool both_counters) {
  if (slot < 0) return;
  map_.update_at(static_cast<std::size_t>(slot), saving_entry(journal_), [&](KeywordEntry& entry) {
    ++entry.valid;
    if (both_counters) ++entry.invalid;
  });
}

void KeywordTracer::finish() {
  // Completion changes only when an entry turns covered.
  if (newly_covered_) mark_complete_when_covered(map_, journal_);
}

std::expected<void, jsonschema::BoundCut> trace_validation(
    KeywordMap& map, const json::Value& schema, const json::Value& instance,
    const jsonschema::SchemaNode& root, double timestamp, RecordJournal& journal) {
  // Outside a recording, the walk is one of its own.
  if (!journal.recording_open()) [[unlikely]] {
    RecordJournal::Scope tracing(journal);
    std::expected<void, jsonschema::BoundCut> traced =
        trace_validation(map, schema, instance, root, timestamp, journal);
    if (traced) tracing.keep();
    return traced;
  }
  // A walk a bound cut is taken back on its own; one that ran out of memory, with the rest.
  const std::size_t mark = journal.begin_part();
  KeywordTracer tracer(map, schema, instance, timestamp, journal);
  const std::expected<bool, jsonschema::BoundCut> traced =
      jsonschema::trace_root(root, instance, tracer);
  if (!traced) [[unlikely]] {
    journal.roll_back_to(mark);
    return std::unexpected(traced.error());
  }
  tracer.finish();
  return {};
}

std::expected<void, jsonschema::BoundCut> trace_tracked_value(
    const CompiledSchema* compiled, KeywordMap& map, const json::Value& value, double timestamp,
    double& completed_at, RecordJournal& journal) {
  if (compiled == nullptr) return {};
  const bool complete_before = map.complete;
  const std::expected<void, jsonschema::BoundCut> traced = trace_validation(
      map, compiled->schema, value, compiled->validator.root(), timestamp, journal);
  if (traced && !complete_before && map.complete)
    stamp_completion(completed_at, timestamp, journal);
  return traced;
}

std::string untraced_text(std::string_view what, jsonschema::BoundCut bound) {
  return untraced_text(what, jsonschema::bound_cut_text(bound));
}

std::string untraced_text(std::string_view what, std::string_view reason) {
  return fmt::format("{} not traced: {}", what, reason);
}

void credit_file_type(KeywordMap& map, double timestamp, double& completed_at,
                      RecordJournal& journal) {
  const bool complete_before = map.complete;
  if (std::optional<std::size_t> slot = map.find("/type")) {
    map.update_at(*slot, saving_entry(journal), [&](KeywordEntry& entry) {
      if (entry.valid++ == 0) entry.first_covered = timestamp;
    });
  }
  // The credit may cover the last open entry, after the trace looked for one.
  mark_complete_when_covered(map, journal);
  if (!complete_before && map.complete) stamp_completion(completed_at, timestamp, journal);
}

void complete_untraced(KeywordMap& map, double timestamp, double& completed_at,
                       RecordJournal& journal) {
  if (map.complete) return;
  mark_complete_when_covered(map, journal);
  if (map.complete) stamp_completion(completed_at, timestamp, journal);
}

}  // namespace palomint::openapi
