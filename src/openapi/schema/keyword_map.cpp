/*
 * Builds the keyword map of a schema: one entry per JSON pointer location, giving the kind of
 * thing found there and whether it always passes (Positive), always fails (Negative) or neither
 * (Normal). The map holds its own entries in slots first, then the slots of a shared SegmentChain,
 * whose links each place a prebuilt ComponentInventory of a reference target under a base pointer.
 * Keys are shared copy-on-write, and writes to a segment go to a per-map part. Builder walks a
 * schema and queues reference targets instead of recursing into them. build_keyword_map first
 * tries to serve those targets as chain segments and otherwise enters them one by one; promotion
 * then raises Normal entries whose nested keywords are all Positive.
 */
#include "openapi/schema/keyword_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "http/cancel.h"
#include "json/hash_tables.h"
#include "json/numbers.h"
#include "json/utf8.h"
#include "jsonschema/compiler.h"
#include "jsonschema/types.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/openapi_keywords.h"
#include "openapi/schema/preregistration.h"
#include "openapi/schema/triviality.h"
#include "referencing/pointer.h"
#include "referencing/vocabulary.h"

namespace palomint::openapi {

// Only InvalidPattern has its own name; every other reason reads as "untraceable_media_type".
std::string_view unsupported_reason_name(UnsupportedReason reason) {
  return reason == UnsupportedReason::InvalidPattern ? "invalid_pattern" : "untraceable_media_type";
}

// The key list is shared with `other`, not copied, which is why it is marked shared below. Entries
// and states are plain copies, and segment slots keep reading the same chain.
KeywordMap::KeywordMap(const KeywordMap& other)
    : complete(other.complete),
      keys_(other.keys_),
      entries_(other.entries_),
      states_(other.states_),
      chain_(other.chain_),
      chain_size_(other.chain_size_),
      changed_segments_(other.changed_segments_) {
  // From here on neither map adds to the keys in place.
  if (keys_ != nullptr) keys_->shared.store(true, std::memory_order_release);
  // Segment texts are this map's to write; entries and states are copied.
  for (const auto& [segment, own] : other.own_segments_) {
    // A part with no states was never written, only given cached key texts; those texts live in
    // the other map's storage, so they are left behind and key_at rebuilds them here on demand.
    if (own->states.empty()) continue;
    auto copy = std::make_unique<Own>();
    copy->entries.reserve(own->entries.size());
    // Each overridden entry is stored again in this map's own storage, so this copy holds no
    // pointer into `other`.
    for (const auto& [at, entry] : own->entries) copy->entries.emplace(at, store_entry(*entry));
    copy->states = own->states;
    own_segments_.emplace(segment, std::move(copy));
  }
}

KeywordMap& KeywordMap::operator=(const KeywordMap& other) {
  // Builds a full copy first and then move-assigns it, so the constructor's sharing rules apply
  // and self-assignment does nothing.
  if (this != &other) *this = KeywordMap(other);
  return *this;
}

std::string_view KeywordMap::TextStore::store(std::string_view text) {
  // An empty text takes no storage and comes back as an empty view.
  if (text.empty()) return {};
  char* stored = chunks_.take(text.size());
  std::memcpy(stored, text.data(), text.size());
  return {stored, text.size()};
}

// Copy-on-write for the keys. Keys that some copy has marked shared are never changed in place;
// this map gets a fresh Keys with every text restored and the same slot numbers in the index. The
// fresh Keys stays unshared until the next copy marks it.
KeywordMap::Keys& KeywordMap::own_keys() {
  if (keys_ != nullptr && !keys_->shared.load(std::memory_order_acquire)) {
    // Made here, never shared yet: this map's alone.
    return const_cast<Keys&>(*keys_);
  }
  auto fresh = std::make_shared<Keys>();
  if (keys_ != nullptr) {
    // The +1 leaves room for the key that callers such as append add right after.
    fresh->list.reserve(keys_->list.size() + 1);
    fresh->index.reserve(keys_->list.size() + 1);
    for (std::size_t slot = 0; slot < keys_->list.size(); ++slot) {
      std::string_view stored = fresh->texts.store(keys_->list[slot]);
      fresh->list.push_back(stored);
      fresh->index.emplace(stored, static_cast<std::uint32_t>(slot));
    }
  }
  Keys& keys = *fresh;
  keys_ = std::move(fresh);
  return keys;
}

// The new slot is entries_.size(). Because first_slot adds entries_.size(), every segment slot
// moves up by one. The key list, index, entries and states grow together, so slot n means the same
// entry in all four.
std::size_t KeywordMap::append(std::string_view key, const KeywordEntry& entry) {
  // Own entries come before every segment, which move up by one slot.
  std::size_t slot = entries_.size();
  Keys& keys = own_keys();
  std::string_view stored = keys.texts.store(key);
  keys.list.push_back(stored);
  keys.index.emplace(stored, static_cast<std::uint32_t>(slot));
  entries_.push_back(entry);
  states_.push_back(EntryState{});
  // Sets the new state's flags from the entry's counters and from its key (root or "/$ref").
  refresh(slot);
  return slot;
}

void KeywordMap::attach_chain(std::shared_ptr<const SegmentChain> chain) {
  // The size is recorded at attach time, so later slot arithmetic does not read through the chain
  // for it.
  chain_size_ = chain->size;
  chain_ = std::move(chain);
}

std::size_t KeywordMap::segment_count() const {
  return chain_ == nullptr ? 0 : chain_->links.size();
}

std::size_t KeywordMap::first_slot(std::size_t segment) const {
  // Segment slots follow the own entries; the link's `first` is its offset within the chain.
  // Example: 3 own entries and a link at offset 5 give first slot 8.
  return entries_.size() + chain_->links[segment].first;
}

// Precondition: a chain is attached and `slot` is at least entries_.size(). Slots are mostly
// visited in order, so the cached segment and the one after it are tried before a binary search
// for the last link whose offset is at most `at`. Example: links at 0, 5 and 9 with 3 own entries;
// slot 10 gives at 7, which lies in segment 1.
std::size_t KeywordMap::segment_of(std::size_t slot) const {
  const std::vector<SegmentChain::Link>& links = chain_->links;
  const std::size_t at = slot - entries_.size();
  auto holds = [&](std::size_t segment) {
    return segment < links.size() && links[segment].first <= at &&
           (segment + 1 == links.size() || at < links[segment + 1].first);
  };
  if (holds(last_segment_)) return last_segment_;
  if (holds(last_segment_ + 1)) return ++last_segment_;
  auto after = std::upper_bound(
      links.begin(), links.end(), at,
      [](std::size_t s, const SegmentChain::Link& link) { return s < link.first; });
  last_segment_ = static_cast<std::size_t>(std::prev(after) - links.begin());
  return last_segment_;
}

const KeywordMap::Own* KeywordMap::changed(std::size_t segment) const {
  // The counter skips the hash lookup while no segment has been written.
  if (changed_segments_ == 0) return nullptr;
  auto found = own_segments_.find(static_cast<std::uint32_t>(segment));
  // Only a part that has states counts as changed; a part holding just cached key texts still
  // reads through to the inventory.
  if (found == own_segments_.end() || found->second->states.empty()) return nullptr;
  return found->second.get();
}

KeywordMap::Own& KeywordMap::own_part(std::size_t segment) const {
  // A cache of the last part used, which key_at and place_of hit on runs of slots in one segment.
  // The part is held by unique_ptr, so the cached pointer survives rehashing of own_segments_.
  if (segment == last_own_segment_) return *last_own_;
  const auto key = static_cast<std::uint32_t>(segment);
  auto found = own_segments_.find(key);
  if (found == own_segments_.end()) {
    // Made before it is placed: a part that could not be made leaves no entry behind.
    auto made = std::make_unique<Own>();
    found = own_segments_.emplace(key, std::move(made)).first;
  }
  last_own_segment_ = segment;
  last_own_ = found->second.get();
  return *last_own_;
}

// Own keys come from the key list. A segment's keys are built the first time any of them is asked
// for: base text plus the inventory's key for every slot. They are stored in this map and kept in
// the segment's part.
std::string_view KeywordMap::key_at(std::size_t slot) const {
  if (slot < entries_.size()) return keys_->list[slot];
  const std::size_t segment = segment_of(slot);
  std::vector<std::string_view>& keys = own_part(segment).keys;
  if (keys.empty()) {
    // Kept only once whole: a segment's texts are read as present or absent, never in part.
    const KeywordMap& shared = chain_->links[segment].inventory->map;
    const std::string_view base = chain_->base(segment);
    std::vector<std::string_view> written;
    written.reserve(shared.size());
    std::string key;
    for (std::size_t i = 0; i < shared.size(); ++i) {
      key.assign(base);
      key.append(shared.key_at(i));
      written.push_back(store_key(key));
    }
    keys = std::move(written);
  }
  // The index inside the segment selects the stored text.
  return keys[slot - first_slot(segment)];
}

// Writes the same text key_at would give into the caller's buffer, without building or caching the
// segment's key list.
void KeywordMap::write_key_at(std::size_t slot, std::string& out) const {
  if (slot < entries_.size()) {
    out.assign(keys_->list[slot]);
    return;
  }
  const std::size_t segment = segment_of(slot);
  out.assign(chain_->base(segment));
  out.append(chain_->links[segment].inventory->map.key_at(slot - first_slot(segment)));
}

// A segment slot reads the entry place_of copied for it if there is one, otherwise the inventory's
// shared entry.
const KeywordEntry& KeywordMap::entry_at(std::size_t slot) const {
  if (slot < entries_.size()) return entries_[slot];
  const std::size_t segment = segment_of(slot);
  const std::size_t at = slot - first_slot(segment);
  if (const Own* own = changed(segment)) {
    if (auto found = own->entries.find(static_cast<std::uint32_t>(at));
        found != own->entries.end()) {
      return *found->second;
    }
  }
  return chain_->links[segment].inventory->map.entry_at(at);
}

// A changed part holds a full copy of the segment's states, so it answers for every slot in that
// segment, written or not.
EntryState KeywordMap::state_at(std::size_t slot) const {
  if (slot < states_.size()) return states_[slot];
  const std::size_t segment = segment_of(slot);
  const std::size_t at = slot - first_slot(segment);
  if (const Own* own = changed(segment)) return own->states[at];
  return chain_->links[segment].inventory->segment_states[at];
}

// Gives writable pointers for a slot. The first write to a segment copies all of its states and
// counts it as changed. Entries are copied one at a time, only for slots written. Own slots are
// marked kNoSegment.
KeywordMap::Place KeywordMap::place_of(std::size_t slot) {
  if (slot < entries_.size()) return Place{&entries_[slot], &states_[slot], kNoSegment};
  const std::size_t segment = segment_of(slot);
  Own& own = own_part(segment);
  const ComponentInventory& inventory = *chain_->links[segment].inventory;
  if (own.states.empty()) {
    own.states = inventory.segment_states;
    ++changed_segments_;
  }
  const std::size_t at = slot - first_slot(segment);
  auto found = own.entries.find(static_cast<std::uint32_t>(at));
  if (found == own.entries.end()) {
    found =
        own.entries.emplace(static_cast<std::uint32_t>(at), store_entry(inventory.map.entry_at(at)))
            .first;
  }
  return Place{found->second, &own.states[at], segment};
}

namespace {

// Flags that follow from an entry's counters alone; refresh adds the ones that depend on location.
std::uint8_t counter_flags(const KeywordEntry& entry) {
  std::uint8_t flags = 0;
  if (entry.valid > 0) flags |= EntryState::kValid;
  if (entry.invalid > 0) flags |= EntryState::kInvalid;
  if (entry.covered()) flags |= EntryState::kCovered;
  if (entry.first_covered != 0.0) flags |= EntryState::kTimed;
  return flags;
}

constexpr std::uint8_t kLocationFlags = EntryState::kRoot | EntryState::kRootRef;

}  // namespace

// The returned pointers point to this map's own storage, so writing through them leaves shared
// inventories unchanged.
KeywordMap::Handle KeywordMap::handle_at(std::size_t slot) {
  const Place place = place_of(slot);
  // Once refreshed, the state holds the flags its location fixes.
  refresh(slot, place);
  return Handle{place.entry, place.state};
}

void KeywordMap::refresh(std::size_t slot) {
  refresh(slot, place_of(slot));
}

// Own slots get kRoot for the empty key and kRootRef for "/$ref". A segment key is its base plus
// an inner key, and the base is never empty, so only kRootRef can apply.
void KeywordMap::refresh(std::size_t slot, const Place& place) {
  const KeywordEntry& entry = *place.entry;
  std::uint8_t flags = counter_flags(entry);
  if (place.segment == kNoSegment) {
    const std::string_view key = keys_->list[slot];
    if (key.empty()) flags |= EntryState::kRoot;
    if (key == "/$ref") flags |= EntryState::kRootRef;
  } else if (chain_->base(place.segment).size() <= 5 && key_at(slot) == "/$ref") {
    // A segment's location is never empty; it is "/$ref" only for a target located there.
    flags |= EntryState::kRootRef;
  }
  *place.state = EntryState{entry.kind, flags};
}

// Returns a copy of the entry that was replaced, or nullopt when the key was new and got a fresh
// slot.
std::optional<KeywordEntry> KeywordMap::insert_or_replace(std::string key, KeywordEntry entry) {
  if (std::optional<std::size_t> slot = find(key)) {
    KeywordEntry previous = entry_at(*slot);
    update_at(*slot, [&](KeywordEntry& stored) { stored = entry; });
    return previous;
  }
  append(key, entry);
  return std::nullopt;
}

// The first entry recorded at a location wins; later inserts at the same key do nothing. The
// builder relies on this when it enters a subschema and then records a keyword at the same
// location.
void KeywordMap::insert_if_absent(std::string_view key, KeywordEntryKind kind,
                                  std::uint8_t requirement) {
  if (find(key)) return;
  KeywordEntry entry;
  entry.kind = kind;
  entry.requirement = requirement;
  append(key, entry);
}

// Without a chain or a shared cache, every slot is reset one by one, which copies each segment
// entry into this map. With both, only own slots are reset, and the segments are swapped for a
// chain whose inventories are already reset.
void KeywordMap::reset_every_entry(KeywordEntryKind kind, std::uint8_t requirement,
                                   ComponentInventories* shared) {
  auto reset = [&](KeywordEntry& entry) {
    entry = KeywordEntry{.kind = kind, .requirement = requirement};
  };
  if (chain_ == nullptr || shared == nullptr) {
    for (std::size_t slot = 0; slot < size(); ++slot) update_at(slot, reset);
    return;
  }
  for (std::size_t slot = 0; slot < entries_.size(); ++slot) update_at(slot, reset);
  chain_ = shared->uniform_chain(chain_, kind, requirement);
  // Changed segments read as the new chain's again; their texts stay.
  for (auto& [segment, own] : own_segments_) {
    // Dropped overrides would hide the new chain's entries; cached key texts stay valid because
    // the keys do not change.
    own->entries.clear();
    own->states.clear();
  }
  // Nothing points into the old entry store any more once the overrides are cleared.
  changed_entries_ = EntryStore();
  changed_segments_ = 0;
}

// Tries prefixes of the key at each "/" boundary, longest first. The first prefix that is a base
// decides: the rest of the key is looked up in that base's inventory. Example: key
// "/components/schemas/A/type" with base "/components/schemas/A" looks up "/type". The loop stops
// after the empty prefix or when no "/" remains.
std::optional<std::size_t> KeywordMap::find_in_segments(std::string_view key) const {
  // Segment locations never nest, so at most one of them starts the key.
  for (std::size_t end = key.size();; end = key.rfind('/', end - 1)) {
    if (std::optional<std::uint32_t> link = chain_->link_at(key.substr(0, end))) {
      std::optional<std::size_t> at = chain_->links[*link].inventory->map.find(key.substr(end));
      if (!at) return std::nullopt;
      return first_slot(*link) + *at;
    }
    // The check comes before the next rfind, whose end - 1 would wrap around at zero.
    if (end == 0 || end == std::string_view::npos) return std::nullopt;
  }
}

// Own keys first, then segments. The empty key is only ever own, as bases are never empty.
std::optional<std::size_t> KeywordMap::find(std::string_view key) const {
  if (keys_ != nullptr) {
    if (auto it = keys_->index.find(key); it != keys_->index.end()) return it->second;
  }
  if (chain_ == nullptr || key.empty()) return std::nullopt;
  return find_in_segments(key);
}

const KeywordEntry* KeywordMap::get(std::string_view key) const {
  std::optional<std::size_t> slot = find(key);
  return slot ? &entry_at(*slot) : nullptr;
}

// Undoes appends made after own_size entries. own_keys copies a shared key list before any key is
// removed, so another map reading it sees no change.
void KeywordMap::drop_own_entries_from(std::size_t own_size) {
  if (own_size >= entries_.size()) return;
  // Their texts stay in the storage, unused.
  Keys& keys = own_keys();
  for (std::size_t slot = own_size; slot < keys.list.size(); ++slot)
    keys.index.erase(keys.list[slot]);
  keys.list.resize(own_size);
  entries_.resize(own_size);
  states_.resize(own_size);
}

// rehash(0) lets the index drop to the smallest bucket count its size allows.
void KeywordMap::shrink_to_fit() {
  entries_.shrink_to_fit();
  states_.shrink_to_fit();
  // Shared keys stay as they are: another map may be reading them.
  if (keys_ == nullptr || keys_->shared.load(std::memory_order_acquire)) return;
  Keys& keys = const_cast<Keys&>(*keys_);
  keys.list.shrink_to_fit();
  keys.index.rehash(0);
}

// key_at builds and caches the texts of every segment as it goes.
std::vector<std::string> KeywordMap::collect_map_keys() const {
  std::vector<std::string> keys;
  keys.reserve(size());
  for (std::size_t slot = 0; slot < size(); ++slot) keys.emplace_back(key_at(slot));
  return keys;
}

namespace {

// Deeper than any schema a person writes; reached only through long reference chains or
// generated documents, where it must not exhaust the stack.
constexpr int kMaxEntryDepth = 512;

using Kind = KeywordEntryKind;
using jsonschema::JsonType;

// Never gives Negative: a false condition is just Normal.
Satisfiability positive_if(bool condition) {
  return condition ? Satisfiability::Positive : Satisfiability::Normal;
}

// "0", "+0", "000": the unsigned 64-bit reading of the text gives zero.
bool reads_as_zero(const json::Value& value) {
  if (!value.is_number()) return false;
  std::optional<std::uint64_t> reading = json::read_u64(value.number_text());
  return reading && *reading == 0;
}

// Walks one schema depth-first and records an entry for each location it understands, using
// insert_if_absent so the first record wins. Reference targets are not entered; each target is
// queued once in pending_, with the visited set deciding, for a caller to enter or serve from a
// chain.
class Builder {
 public:
  // `draft` is the code of the schema entered first; reference targets keep `target_draft`,
  // the dialect of the document they sit in.
  // `answers` are those of `root` under `target_draft`.
  Builder(const json::Value& root, std::uint8_t draft, std::uint8_t target_draft,
          ReferenceAnswers& answers, VisitedTargets& visited, KeywordMap& map)
      : root_(root),
        draft_(draft),
        target_draft_(target_draft),
        answers_(answers),
        visited_(visited),
        map_(map) {}

  // From here on the builder enters reference targets.
  void enter_targets() { draft_ = target_draft_; }

  // `accepted`, when given, learns whether `schema` accepts every instance, as worked out for
  // its root entry.
  std::optional<std::string> enter(const json::Value& schema, const std::string& p, int depth,
                                   bool* accepted = nullptr) {
    // Depth counts nesting within one entered value; a target popped from pending starts again at
    // 0.
    if (depth > kMaxEntryDepth) return fmt::format("Schema nesting too deep at {}", p);
    // A load called off gives no map: the rest of the walk need not be made.
    if (http::cancelled()) return std::string("Build called off");
    // Booleans, {} and non-objects have no members, so they get only the root entry below.
    if (schema.is_object() && !schema.empty()) {
      // In drafts coded below 3 a "$ref" hides its siblings, so only it is entered.
      const json::Value* ref = draft_ < 3 ? schema.find("$ref") : nullptr;
      if (ref != nullptr) {
        if (auto error = member(schema, p, "$ref", *ref, depth)) return error;
      } else {
        for (const json::Member& m : schema.members()) {
          if (auto error = member(schema, p, m.name(), m.value, depth)) return error;
        }
      }
    }
    // The root entry is recorded after the members: Positive when the schema accepts every
    // instance, Negative when it rejects every instance, otherwise Normal.
    const bool accepting = accepts(schema);
    if (accepted != nullptr) *accepted = accepting;
    Satisfiability root = accepting                            ? Satisfiability::Positive
                          : rejects_everything(schema, draft_) ? Satisfiability::Negative
                                                               : Satisfiability::Normal;
    map_.insert_if_absent(p, Kind::SchemaRoot, root);
    return std::nullopt;
  }

 private:
  // Reads draft_, so the answer changes once enter_targets has switched to the targets' dialect.
  bool accepts(const json::Value& schema) const { return accepts_everything(schema, draft_); }

  void entry(const std::string& q, Kind kind, Satisfiability requirement) {
    map_.insert_if_absent(q, kind, requirement);
  }

  // `accepting`, when given, counts the elements that accept every instance.
  std::optional<std::string> each_element(const json::Value& array, const std::string& q, int depth,
                                          std::size_t* accepting = nullptr) {
    // Elements are entered at q/0, q/1 and so on, one level deeper. `accepting` counts the
    // elements whose root entry came out Positive.
    std::size_t i = 0;
    for (const json::Value& element : array.items()) {
      bool accepted = false;
      if (auto error = enter(element, join_pointer(q, std::to_string(i++)), depth + 1, &accepted))
        return error;
      if (accepting != nullptr && accepted) ++*accepting;
    }
    return std::nullopt;
  }

  // The member `k` of the schema object `schema`, entered at `p`.
  std::optional<std::string> member(const json::Value& schema, const std::string& p,
                                    std::string_view k, const json::Value& v, int depth) {
    // Members that assert nothing under this draft get no entry at all.
    if (asserts_nothing(schema, k, draft_)) return std::nullopt;
    std::string q = join_pointer(p, k);
    // A keyword that holds a single subschema records no Keyword entry; the subschema's root entry
    // sits at q instead.
    if (k == "if" || k == "then" || k == "else" || k == "contains" || k == "propertyNames") {
      return enter(v, q, depth + 1);
    }
    if (k == "not") {
      // "not": true and "not": {} fail every instance, so q becomes Negative without entering the
      // subschema.
      if (v.is_bool() ? v.as_bool() : (v.is_object() && v.empty())) {
        entry(q, Kind::Keyword, Satisfiability::Negative);
        return std::nullopt;
      }
      return enter(v, q, depth + 1);
    }
    // An items or prefixItems array has its elements entered and a Normal keyword entry. An items
    // object is entered as a subschema; a prefixItems value that is not an array gets only a
    // Normal entry.
    if (k == "items" || k == "prefixItems") {
      if (v.is_array()) {
        if (auto error = each_element(v, q, depth)) return error;
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      if (k == "items") return enter(v, q, depth + 1);
      entry(q, Kind::Keyword, Satisfiability::Normal);
      return std::nullopt;
    }
    // allOf is Positive with exactly one element, or when every element accepts everything (also
    // when the array is empty). anyOf is Positive when some element accepts everything or the
    // elements' types cover everything. oneOf stays Normal. Example: allOf [{}, {"type":"string"}]
    // has 1 accepting element out of 2, so it is Normal.
    if (k == "allOf" || k == "anyOf" || k == "oneOf") {
      if (!v.is_array()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      std::size_t accepting = 0;
      if (auto error = each_element(v, q, depth, &accepting)) return error;
      auto elements = v.items();
      bool positive = false;
      if (k == "allOf") {
        positive = elements.size() == 1 || accepting == elements.size();
      } else if (k == "anyOf") {
        positive = accepting > 0 || any_of_types_cover_everything(elements, draft_);
      }
      entry(q, Kind::Keyword, positive_if(positive));
      return std::nullopt;
    }
    // Positive only when every named subschema accepts everything; an empty object keeps
    // all_accept true and so is Positive.
    if (k == "properties" || k == "patternProperties") {
      if (!v.is_object()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      bool all_accept = true;
      for (const json::Member& m : v.members()) {
        bool accepted = false;
        if (auto error = enter(m.value, join_pointer(q, m.name()), depth + 1, &accepted))
          return error;
        all_accept = all_accept && accepted;
      }
      entry(q, Kind::Keyword, positive_if(all_accept));
      return std::nullopt;
    }
    // A value that rejects something is entered as a subschema and gets its root entry at q. For
    // true or {} the Positive keyword entry stands. A non-empty object that accepts everything is
    // entered first and already records q as a Positive SchemaRoot, so the following entry leaves
    // it unchanged.
    if (k == "additionalProperties" || k == "additionalItems" || k == "unevaluatedProperties" ||
        k == "unevaluatedItems") {
      if (!accepts(v)) return enter(v, q, depth + 1);
      if (v.is_object() && !v.empty()) {
        if (auto error = enter(v, q, depth + 1)) return error;
      }
      entry(q, Kind::Keyword, Satisfiability::Positive);
      return std::nullopt;
    }
    // An array value (a list of property names) gets a ListMember entry per index and one at its
    // name; any other value is entered as a subschema. A non-object or empty value gets only the
    // Normal keyword entry.
    if (k == "dependencies" || k == "dependentSchemas" || k == "dependentRequired") {
      if (v.is_object() && !v.empty()) {
        for (const json::Member& m : v.members()) {
          std::string named = join_pointer(q, m.name());
          if (m.value.is_array()) {
            for (std::size_t i = 0; i < m.value.size(); ++i) {
              entry(join_pointer(named, std::to_string(i)), Kind::ListMember,
                    Satisfiability::Normal);
            }
            entry(named, Kind::ListMember, Satisfiability::Normal);
          } else if (auto error = enter(m.value, named, depth + 1)) {
            return error;
          }
        }
      }
      entry(q, Kind::Keyword, Satisfiability::Normal);
      return std::nullopt;
    }
    // Each array item is a ListMember: Normal for "required", Positive for "enum" and "type". The
    // bits of every string item's type are OR'd together, so duplicates and non-strings add
    // nothing; "type" is Positive only when the result is 127.
    if (k == "enum" || k == "type" || k == "required") {
      if (!v.is_array()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      Satisfiability member_requirement =
          k == "required" ? Satisfiability::Normal : Satisfiability::Positive;
      std::uint8_t types = 0;
      for (std::size_t i = 0; i < v.size(); ++i) {
        entry(join_pointer(q, std::to_string(i)), Kind::ListMember, member_requirement);
        if (v.items()[i].is_string()) types |= JsonType::from_name(v.items()[i].as_string()).bits();
      }
      entry(q, Kind::Keyword, positive_if(k == "type" && types == 127));
      return std::nullopt;
    }
    // A string "$ref" is handled by reference, which records the keyword entry and queues its
    // target.
    if (k == "$ref") {
      if (!v.is_string()) {
        entry(q, Kind::Keyword, Satisfiability::Normal);
        return std::nullopt;
      }
      return reference(v.as_string(), q);
    }
    if (k == "default" || k == "example") {
      // Annotation values always carry requirement 0.
      map_.insert_if_absent(q, Kind::AnnotationValue, std::uint8_t{0});
      return std::nullopt;
    }
    if (k == "format") {
      // Positive when the format cannot fail under this draft; a non-string format stays Normal.
      bool trivial =
          v.is_string() && !format_can_fail(v.as_string(), static_cast<referencing::Draft>(draft_));
      entry(q, Kind::Keyword, positive_if(trivial));
      return std::nullopt;
    }
    if (k == "pattern") {
      // A pattern that matches every string is Positive and one that matches none is Negative; a
      // non-string pattern stays Normal.
      Satisfiability requirement = Satisfiability::Normal;
      if (v.is_string()) {
        if (pattern_matches_everything(v.as_string())) {
          requirement = Satisfiability::Positive;
        } else if (pattern_never_matches(v.as_string())) {
          requirement = Satisfiability::Negative;
        }
      }
      entry(q, Kind::Keyword, requirement);
      return std::nullopt;
    }
    if (k == "exclusiveMaximum" || k == "exclusiveMinimum" || k == "uniqueItems") {
      // Only a boolean false is Positive; true, numeric bounds and anything else stay Normal.
      entry(q, Kind::Keyword, positive_if(v.is_bool() && !v.as_bool()));
      return std::nullopt;
    }
    if (k == "nullable" || k == "x-nullable") {
      // Only a boolean true is Positive.
      entry(q, Kind::Keyword, positive_if(v.is_bool() && v.as_bool()));
      return std::nullopt;
    }
    if (k == "minLength" || k == "minItems" || k == "minProperties") {
      // A minimum of zero holds for every instance.
      entry(q, Kind::Keyword, positive_if(reads_as_zero(v)));
      return std::nullopt;
    }
    static constexpr std::string_view kPlain[] = {
        "const",       "maximum",         "minimum",          "maxLength",
        "maxItems",    "maxProperties",   "multipleOf",       "minContains",
        "maxContains", "contentEncoding", "contentMediaType", "$recursiveRef",
        "$dynamicRef"};
    // Any key not handled above or listed here gets no entry.
    if (std::find(std::begin(kPlain), std::end(kPlain), k) != std::end(kPlain)) {
      entry(q, Kind::Keyword, Satisfiability::Normal);
    }
    return std::nullopt;
  }

  // Fails when the decoded fragment is not UTF-8 or has no target in the document. The target's
  // Positive or Negative verdict comes from `answers`, so a "$ref" to, say, a target that accepts
  // everything is Positive.
  std::optional<std::string> reference(std::string_view text, const std::string& q) {
    std::expected<std::string, json::Utf8Error> pointer = fragment_pointer(text);
    if (!pointer) return std::string("Invalid percent encoding");
    const json::Value* target = referencing::pointer_lookup(root_, *pointer);
    if (target == nullptr) return fmt::format("Failed to resolve {}", *pointer);
    Satisfiability requirement = target_accepts_everything(*target, answers_)
                                     ? Satisfiability::Positive
                                 : answers_.rejects(*target) ? Satisfiability::Negative
                                                             : Satisfiability::Normal;
    // Targets are entered after the current walk, not inside it: a long chain of
    // definitions referring to each other must not deepen the recursion.
    if (visited_.insert(target).second) pending_.push_back({target, std::move(*pointer)});
    entry(q, Kind::Keyword, requirement);
    return std::nullopt;
  }

  const json::Value& root_;
  std::uint8_t draft_;
  std::uint8_t target_draft_;
  ReferenceAnswers& answers_;
  VisitedTargets& visited_;
  KeywordMap& map_;

 public:
  // A queued target and the decoded pointer its entries are recorded under.
  struct Pending {
    const json::Value* target;
    std::string location;
  };
  std::vector<Pending> pending_;
};

}  // namespace

namespace {

// The word loop finds the first differing byte by counting trailing zero bits, which matches byte
// order only on little-endian machines.
static_assert(std::endian::native == std::endian::little, "segment_less reads words little-endian");

// Orders locations segment by segment, so every location is followed directly by the
// locations nested in it ("/" sorts below every other byte).
bool segment_less(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  // Locations share long prefixes; skip equal words before looking at single bytes.
  while (i + 8 <= n) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      // The trailing zero count of x ^ y divided by 8 is the index of the first differing byte in
      // the word; the byte loop then decides from there.
      i += static_cast<std::size_t>(__builtin_ctzll(x ^ y)) / 8;
      break;
    }
    i += 8;
  }
  for (; i < n; ++i) {
    if (a[i] == b[i]) continue;
    if (a[i] == '/') return true;
    if (b[i] == '/') return false;
    return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  // Equal up to the shorter length: the shorter sorts first, so "/a" comes before "/a/b".
  return a.size() < b.size();
}

bool is_nested(std::string_view candidate, std::string_view location) {
  // Example: "/a/b" is nested in "/a", but "/ab" is not.
  return candidate.size() > location.size() && candidate.starts_with(location) &&
         candidate[location.size()] == '/';
}

}  // namespace

namespace {

using Verdict = PromotionVerdict;

// A location to raise: an own slot.
struct Item {
  // A view of the map's stored key.
  std::string_view location;
  std::size_t slot = 0;
};

// Sorts the items by location in runs then merged pairwise, asking before each run and each
// merge whether the load was called off: one sort of a large schema's locations takes longer
// than Ctrl-C may wait. False when called off, the items then in no particular order.
bool sort_items(std::vector<Item>& items) {
  // Example: 20000 items sort as runs [0,8192), [8192,16384) and [16384,20000). Width 8192 merges
  // the first two runs; width 16384 merges [0,16384) with the rest. Each step checks for
  // cancellation first.
  auto less = [](const Item& a, const Item& b) { return segment_less(a.location, b.location); };
  constexpr std::size_t kRun = 8192;
  const std::size_t size = items.size();
  for (std::size_t begin = 0; begin < size; begin += kRun) {
    if (http::cancelled()) return false;
    std::sort(items.begin() + begin, items.begin() + std::min(begin + kRun, size), less);
  }
  for (std::size_t width = kRun; width < size; width *= 2) {
    for (std::size_t begin = 0; begin + width < size; begin += 2 * width) {
      if (http::cancelled()) return false;
      std::inplace_merge(items.begin() + begin, items.begin() + begin + width,
                         items.begin() + std::min(begin + 2 * width, size), less);
    }
  }
  return true;
}

// Raises the candidates among the items and returns what the items nested in none say. The
// chain's segments, raised by their inventories and never enclosing an own location, tell
// each own location that encloses them what they say: telling every enclosing location and
// not only the nearest changes nothing, as the nearest passes it on to the others.
Verdict promote_items(KeywordMap& map, std::vector<Item>& items, const SegmentChain* chain) {
  // The map of a load called off is dropped: nothing to raise.
  if (!sort_items(items)) return Verdict{};

  // The nearest location each one is nested in, found with the stack of open ancestors.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // parent[i] is the index of the nearest enclosing item, or kNone when the item is nested in no
  // other item.
  std::vector<std::size_t> parent(items.size(), kNone);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Pops until the top of the stack encloses item i. The empty location (the schema root)
    // encloses every non-empty location; otherwise is_nested decides. After sorting, an item's
    // descendants follow it directly, so its ancestors are exactly what stays on the stack.
    while (!open.empty() && !(items[open.back()].location.empty()
                                  ? !items[i].location.empty()
                                  : is_nested(items[i].location, items[open.back()].location))) {
      open.pop_back();
    }
    if (!open.empty()) parent[i] = open.back();
    open.push_back(i);
  }

  // Every location comes after the locations nested in it when walked backwards, so their
  // promotions are settled before it looks at them; each passes its verdict to its parent.
  std::vector<Verdict> below(items.size());
  Verdict top;
  // Every segment's verdict counts toward the top, and each own location also receives the
  // verdicts of the segments nested under it, taken from the chain's `enclosing` table.
  if (chain != nullptr) {
    top.add(chain->all);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto found = chain->enclosing.find(items[i].location);
      if (found != chain->enclosing.end()) below[i].add(found->second);
    }
  }
  // Walking backwards, every item comes after its descendants, so below[i] is complete when item i
  // is looked at.
  for (std::size_t i = items.size(); i-- > 0;) {
    Verdict pass;
    {
      const std::size_t slot = items[i].slot;
      const KeywordEntry& before = map.entry_at(slot);
      bool candidate = (before.kind == Kind::Keyword || before.kind == Kind::SchemaRoot) &&
                       before.satisfiability() == Satisfiability::Normal;
      // Only a Normal Keyword or SchemaRoot is raised, and only when at least one keyword lies
      // below and everything below is Positive.
      if (candidate && below[i].any_keyword && below[i].all_positive) {
        map.update_at(slot, [](KeywordEntry& promoted) {
          promoted.requirement = static_cast<std::uint8_t>(Satisfiability::Positive);
        });
      }
      const KeywordEntry& entry = map.entry_at(slot);
      bool positive = entry.satisfiability() == Satisfiability::Positive;
      // A subschema that can fail (false, say) has no keyword of its own to say so.
      bool blocks = (entry.kind == Kind::Keyword || entry.kind == Kind::SchemaRoot) && !positive;
      pass.any_keyword = below[i].any_keyword || entry.kind == Kind::Keyword;
      pass.all_positive = below[i].all_positive && !blocks;
    }
    // Items nested in no other item report to `top`, which is the verdict returned.
    Verdict& up = parent[i] == kNone ? top : below[parent[i]];
    up.any_keyword = up.any_keyword || pass.any_keyword;
    up.all_positive = up.all_positive && pass.all_positive;
  }
  return top;
}

// Only own slots are collected; the segments' inventories were promoted when they were built.
std::vector<Item> own_items(const KeywordMap& map) {
  std::vector<Item> items;
  items.reserve(map.own_size());
  for (std::size_t slot = 0; slot < map.own_size(); ++slot)
    items.push_back({map.key_at(slot), slot});
  return items;
}

}  // namespace

// Segments reach the promotion through the chain's verdict tables and are not walked again.
void promote_positive_entries(KeywordMap& map) {
  std::vector<Item> items = own_items(map);
  promote_items(map, items, map.chain());
}

// The same text always gets the same id; ids count up from 0 in order of first appearance.
std::uint32_t ChainTable::intern(std::string_view text) {
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  const auto id = static_cast<std::uint32_t>(texts_.size());
  ids_.emplace(texts_.emplace_back(text), id);
  return id;
}

// Unlike intern, a text never seen gives nullopt and nothing is added.
std::optional<std::uint32_t> ChainTable::find(std::string_view text) const {
  if (auto found = ids_.find(text); found != ids_.end()) return found->second;
  return std::nullopt;
}

// The inventory is kept alive here, keyed by address. Holding an inventory already held keeps the
// first shared_ptr, and the address returned is the same.
const ComponentInventory* ChainTable::hold(std::shared_ptr<const ComponentInventory> inventory) {
  const ComponentInventory* address = inventory.get();
  held_.try_emplace(address, std::move(inventory));
  return address;
}

// Each link starts at the chain's size so far. Example: inventories with 4 and then 6 entries get
// offsets 0 and 4, and the chain's size becomes 10.
void SegmentChain::append(std::shared_ptr<const ComponentInventory> inventory,
                          std::string_view base) {
  const std::size_t count = inventory->map.size();
  links.push_back(
      {table->hold(std::move(inventory)), table->intern(base), static_cast<std::uint32_t>(size)});
  size += count;
}

// by_base pairs base ids with link indexes, sorted by id so link_at can binary search it.
void SegmentChain::index() {
  by_base.clear();
  by_base.reserve(links.size());
  for (std::size_t i = 0; i < links.size(); ++i) {
    by_base.emplace_back(links[i].base, static_cast<std::uint32_t>(i));
  }
  // Stable, so a repeated base finds its first link.
  std::stable_sort(by_base.begin(), by_base.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  by_base.shrink_to_fit();
  links.shrink_to_fit();
}

// A base never interned cannot be any link's base, which saves the search.
std::optional<std::uint32_t> SegmentChain::link_at(std::string_view base) const {
  std::optional<std::uint32_t> id = table->find(base);
  if (!id) return std::nullopt;
  auto found =
      std::lower_bound(by_base.begin(), by_base.end(), *id,
                       [](const auto& entry, std::uint32_t key) { return entry.first < key; });
  if (found == by_base.end() || found->first != *id) return std::nullopt;
  return found->second;
}

namespace {

// Counts the kinds and writes the states a segment starts with.
void settle_segment_states(ComponentInventory& inventory) {
  inventory.kinds = {};
  inventory.segment_states.clear();
  inventory.segment_states.reserve(inventory.map.size());
  for (std::size_t slot = 0; slot < inventory.map.size(); ++slot) {
    EntryState state = inventory.map.state_at(slot);
    ++inventory.kinds[static_cast<std::size_t>(state.kind)];
    state.flags &= static_cast<std::uint8_t>(~(EntryState::kRoot | EntryState::kRootRef));
    inventory.segment_states.push_back(state);
  }
}

}  // namespace

std::expected<std::shared_ptr<const ComponentInventory>, std::string>
ComponentInventories::find_or_build(const json::Value& root, const json::Value& target,
                                    std::uint8_t draft, ReferenceAnswers& answers) {
  // The address of a container's element storage identifies the value together with the draft; a
  // scalar, or a container with no storage address, is built anew on each call.
  const void* identity = target.is_object()  ? static_cast<const void*>(target.members().data())
                         : target.is_array() ? static_cast<const void*>(target.items().data())
                                             : nullptr;
  if (identity != nullptr) {
    if (auto found = built_.find(std::pair(identity, draft)); found != built_.end()) {
      return found->second;
    }
  }
  auto inventory = std::make_shared<ComponentInventory>();
  VisitedTargets visited;
  Builder builder(root, draft, draft, answers, visited, inventory->map);
  // The target is entered at the empty location, so its keys are relative and a chain prepends the
  // base. Its references are queued but not entered: a chain serves them as segments of their own.
  if (auto error = builder.enter(target, std::string(), 0))
    return std::unexpected(std::move(*error));
  inventory->references.reserve(builder.pending_.size());
  for (Builder::Pending& pending : builder.pending_) {
    // Only the decoded pointers are kept; build_chain resolves them against the document again.
    inventory->references.push_back(std::move(pending.location));
  }
  std::vector<Item> items = own_items(inventory->map);
  // Promoted without a chain, since the inventory's own entries are all it holds.
  inventory->verdict = promote_items(inventory->map, items, nullptr);
  inventory->map.shrink_to_fit();
  // Runs after shrink_to_fit, as the map gets no more entries from here on.
  settle_segment_states(*inventory);
  inventory->target = target;
  // A failed build returned before this point, so errors are never cached.
  if (identity != nullptr) built_.emplace(std::pair(identity, draft), inventory);
  return inventory;
}

bool ComponentInventories::document_names_properties(const json::Value& document) {
  // The answer is worked out on the first call and returned for every later call.
  if (!document_names_properties_) {
    document_names_properties_ = holds_member_named(document, "propertyNames");
  }
  return *document_names_properties_;
}

namespace {

// The chain of the pending targets and of every target reached from them; null where that
// would not give what entering them one by one gives: a target at the schema's own root, or
// target locations nested in each other (their promotions would meet).
std::shared_ptr<SegmentChain> build_chain(const json::Value& root, std::uint8_t draft,
                                          ReferenceAnswers& answers, VisitedTargets& visited,
                                          std::vector<Builder::Pending> pending,
                                          ComponentInventories& shared) {
  // Bases and enclosing together reject nesting both ways: a new base that is a prefix of an
  // earlier base, or that has an earlier base among its prefixes.
  auto chain = std::make_shared<SegmentChain>();
  chain->table = shared.chain_table();
  json::TextSet bases;
  json::TextSet enclosing;  // every proper prefix of a base
  // Processes the queue until empty, adding a link per target; a target's references join the
  // queue once each through `visited`.
  while (!pending.empty()) {
    Builder::Pending next = std::move(pending.back());
    pending.pop_back();
    const std::string& base = next.location;
    // An empty base is the schema's own root, which cannot be a segment.
    if (base.empty() || enclosing.contains(base)) return nullptr;
    // Walks the proper prefixes of the base down to its first segment; the empty prefix is not
    // recorded.
    for (std::size_t slash = base.rfind('/'); slash != std::string::npos && slash > 0;
         slash = base.rfind('/', slash - 1)) {
      std::string_view prefix = std::string_view(base).substr(0, slash);
      if (bases.contains(prefix)) return nullptr;
      // Its own prefixes are there already.
      if (enclosing.contains(prefix)) break;
      enclosing.emplace(prefix);
    }
    auto inventory = shared.find_or_build(root, *next.target, draft, answers);
    // A target that fails to build gives no chain; entering the targets one by one then reports
    // the error.
    if (!inventory) return nullptr;
    for (const std::string& reference : (*inventory)->references) {
      const json::Value* target = referencing::pointer_lookup(root, reference);
      if (target == nullptr) return nullptr;
      if (visited.insert(target).second) pending.push_back({target, reference});
    }
    bases.insert(base);
    chain->append(std::move(*inventory), base);
  }
  // Sorts the links by base so link_at can search them.
  chain->index();
  std::string scratch;
  FlatHashSet<std::string> anchored;
  for (std::size_t i = 0; i < chain->links.size(); ++i) {
    const SegmentChain::Link& link = chain->links[i];
    const std::string_view base = chain->base(i);
    // Walks every proper prefix of the base, the empty one included. Example:
    // "/components/schemas/A" adds its verdict to "/components/schemas", "/components" and "".
    // promote_items later reads these verdicts for own locations.
    for (std::size_t slash = base.rfind('/'); slash != std::string::npos;
         slash = slash == 0 ? std::string::npos : base.rfind('/', slash - 1)) {
      std::string_view prefix = base.substr(0, slash);
      auto at = chain->enclosing.find(prefix);
      if (at == chain->enclosing.end())
        at = chain->enclosing.emplace(prefix, PromotionVerdict{}).first;
      at->second.add(link.inventory->verdict);
    }
    chain->all.add(link.inventory->verdict);
    // The first segment of each base, unescaped, names a top-level member of the document. Its
    // value is recorded once per name, so chain_from can tell whether a cached chain still fits
    // another root.
    const std::size_t end = base.find('/', 1);
    std::string_view first = referencing::unescape_pointer_segment(
        base.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1), scratch);
    if (anchored.insert(std::string(first)).second) {
      if (const json::Value* value = root.find(first)) {
        chain->anchors.push_back({json::Value::string(first), *value});
      }
    }
  }
  return chain;
}

// Whether an own location is a base or lies in one.
bool own_location_in_chain(std::string_view key, const SegmentChain& chain) {
  for (std::size_t end = key.size(); end != 0 && end != std::string_view::npos;
       end = key.rfind('/', end - 1)) {
    if (chain.link_at(key.substr(0, end))) return true;
  }
  return false;
}

// Adds the pending targets as the segments of a chain. False where that would not give what
// entering them one by one gives (see build_chain), or where an own location lies in a target.
bool add_segments(const json::Value& root, std::uint8_t draft, ReferenceAnswers& answers,
                  VisitedTargets& visited, std::vector<Builder::Pending> pending, KeywordMap& map,
                  ComponentInventories& shared) {
  if (pending.empty()) return true;
  // A single target uses chain_from, which caches chains by location; several targets always build
  // a fresh chain.
  std::shared_ptr<const SegmentChain> chain =
      pending.size() == 1 ? shared.chain_from(root, *pending.front().target,
                                              pending.front().location, draft, answers)
                          : build_chain(root, draft, answers, visited, std::move(pending), shared);
  if (chain == nullptr) return false;
  for (std::size_t slot = 0; slot < map.own_size(); ++slot) {
    if (own_location_in_chain(map.key_at(slot), *chain)) return false;
  }
  map.attach_chain(std::move(chain));
  return true;
}

}  // namespace

// Chains are cached by target location and draft. A cached chain is reused only while every anchor
// name still resolves in `root` to the same node it was built from.
std::shared_ptr<const SegmentChain> ComponentInventories::chain_from(const json::Value& root,
                                                                     const json::Value& target,
                                                                     const std::string& location,
                                                                     std::uint8_t draft,
                                                                     ReferenceAnswers& answers) {
  auto same_anchors = [&](const SegmentChain& chain) {
    return std::all_of(chain.anchors.begin(), chain.anchors.end(), [&](const json::Member& m) {
      const json::Value* value = root.find(m.name());
      return value != nullptr && value->same_node(m.value);
    });
  };
  // try_emplace leaves an empty slot on first use. A slot holding null is not an answer: the chain
  // is built again.
  auto [at, fresh] = chains_.try_emplace(std::pair(location, draft));
  if (!fresh && at->second != nullptr && same_anchors(*at->second)) return at->second;
  // The start target is marked visited so a reference back to it does not queue it a second time.
  VisitedTargets visited{&target};
  std::shared_ptr<const SegmentChain> chain =
      build_chain(root, draft, answers, visited, {{&target, location}}, *this);
  // The first chain built for a location stays; a schema with other top-level values builds
  // its own.
  if (fresh) chains_.find(std::pair(location, draft))->second = chain;
  return chain;
}

// Cached per source chain, kind and requirement. Each inventory is copied with every entry reset
// and its states settled again; copies are cached per inventory too, so links that share an
// inventory share its copy.
std::shared_ptr<const SegmentChain> ComponentInventories::uniform_chain(
    std::shared_ptr<const SegmentChain> chain, KeywordEntryKind kind, std::uint8_t requirement) {
  auto& [source, uniform] = uniform_chains_[UniformKey(chain.get(), kind, requirement)];
  if (uniform != nullptr) return uniform;
  auto copy = std::make_shared<SegmentChain>(*chain);
  for (SegmentChain::Link& link : copy->links) {
    const ComponentInventory*& to =
        uniform_inventories_[UniformKey(link.inventory, kind, requirement)];
    if (to == nullptr) {
      auto inventory = std::make_shared<ComponentInventory>(*link.inventory);
      inventory->map.update_each([&](std::string_view, KeywordEntry& entry) {
        entry = KeywordEntry{.kind = kind, .requirement = requirement};
      });
      settle_segment_states(*inventory);
      to = copy->table->hold(std::move(inventory));
    }
    link.inventory = to;
  }
  // Keeping the source chain alive keeps its address, which is part of the key, from naming a
  // different chain later.
  source = std::move(chain);
  uniform = std::move(copy);
  return uniform;
}

std::optional<std::string> build_keyword_map(const json::Value& root, const json::Value& schema,
                                             std::uint8_t draft, VisitedTargets& visited,
                                             std::string location, KeywordMap& map,
                                             ComponentInventories* shared,
                                             std::optional<std::uint8_t> target_draft) {
  // Targets are read in target_draft when one is given, otherwise in the schema's draft.
  const std::uint8_t targets = target_draft.value_or(draft);
  ReferenceAnswers answers(root, targets);
  // The chain path applies only with a shared cache, at the schema's root location, and on a map
  // that has no chain yet.
  if (shared != nullptr && location.empty() && map.segment_count() == 0) {
    // The builder only adds entries, so dropping them undoes it.
    const std::size_t own_before = map.own_size();
    // The builder adds targets to `visited`, so a copy is kept to restore if the chain is refused.
    VisitedTargets visited_before = visited;
    Builder builder(root, draft, targets, answers, visited, map);
    if (auto error = builder.enter(schema, location, 0)) return error;
    if (add_segments(root, targets, answers, visited, std::move(builder.pending_), map, *shared)) {
      return std::nullopt;
    }
    // The builder only appended, so dropping every entry after own_before and restoring `visited`
    // returns the map to where it started; the walk below then starts over.
    map.drop_own_entries_from(own_before);
    visited = std::move(visited_before);
  }
  Builder builder(root, draft, targets, answers, visited, map);
  if (auto error = builder.enter(schema, location, 0)) return error;
  // Targets are read in the document's dialect, not the schema's.
  builder.enter_targets();
  // Targets are popped last in, first out. Targets found inside a target join the same queue, so
  // recursion depth stays bounded however long the reference chain is.
  while (!builder.pending_.empty()) {
    Builder::Pending next = std::move(builder.pending_.back());
    builder.pending_.pop_back();
    if (auto error = builder.enter(*next.target, next.location, 0)) return error;
  }
  return std::nullopt;
}

// Each removed pattern's location gets an Unsupported entry, whose requirement holds the reason
// code; an entry already at that location is replaced.
void add_unsupported_patterns(KeywordMap& map, std::span<const RemovedPattern> removed) {
  for (const RemovedPattern& pattern : removed) {
    KeywordEntry entry;
    entry.kind = Kind::Unsupported;
    entry.requirement = static_cast<std::uint8_t>(UnsupportedReason::InvalidPattern);
    map.insert_or_replace(pattern.location, entry);
  }
  // Every builder ends with this step; its map takes no more keys from here on.
  map.shrink_to_fit();
}

}  // namespace palomint::openapi
