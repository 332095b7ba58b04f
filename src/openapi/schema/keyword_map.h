// The inventory of keyword locations that a test suite can cover in one tracked schema, each
// with its own counters, keyed by JSON-pointer text relative to that schema.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "json/hash_tables.h"
#include "json/text_map.h"
#include "json/value.h"
#include "openapi/schema/hydration.h"
#include "openapi/schema/rewrites.h"
#include "openapi/schema/triviality.h"
#include "openapi/schema/xml_hints.h"

namespace palomint::openapi {

enum class KeywordEntryKind : std::uint8_t {
  Keyword = 0,
  ListMember = 1,
  AnnotationValue = 2,
  SchemaRoot = 3,
  Unsupported = 4,
};

// The requirement of Keyword, ListMember and SchemaRoot entries.
enum class Satisfiability : std::uint8_t {
  Normal = 0,    // can pass and fail: covered by one of each
  Positive = 1,  // can never fail: covered by one valid outcome
  Negative = 2,  // can never pass: covered by one invalid outcome
};

// The requirement byte of Unsupported entries.
enum class UnsupportedReason : std::uint8_t {
  InvalidPattern = 0,
  UntraceableMediaType = 1,
};

std::string_view unsupported_reason_name(UnsupportedReason reason);

struct KeywordEntry {
  std::uint64_t valid = 0;
  std::uint64_t invalid = 0;
  std::uint64_t not_applicable = 0;
  double first_covered = 0.0;  // seconds since the Unix epoch; 0 means never
  KeywordEntryKind kind = KeywordEntryKind::Keyword;
  std::uint8_t requirement = 0;  // Satisfiability or UnsupportedReason, by kind

  Satisfiability satisfiability() const { return static_cast<Satisfiability>(requirement); }
  // Whether the counters meet what the kind and requirement ask.
  bool covered() const {
    switch (kind) {
      case KeywordEntryKind::Unsupported:
        return false;
      case KeywordEntryKind::AnnotationValue:
        return valid > 0 && invalid > 0;
      default:
        break;
    }
    switch (satisfiability()) {
      case Satisfiability::Positive:
        return valid > 0;
      case Satisfiability::Negative:
        return invalid > 0;
      case Satisfiability::Normal:
        break;
    }
    return valid > 0 && invalid > 0;
  }
};

// A "pattern" keyword that had to be removed for the schema's validator to compile.
struct RemovedPattern {
  std::string location;  // JSON pointer of the keyword, ending in "/pattern"
  json::Value value;
};

// What a pass over every location (the statistics) reads of an entry, kept in a dense array
// of its own so that such a pass reads two bytes per location instead of the whole entry.
struct EntryState {
  static constexpr std::uint8_t kValid = 1;     // valid > 0
  static constexpr std::uint8_t kInvalid = 2;   // invalid > 0
  static constexpr std::uint8_t kCovered = 4;   // KeywordEntry::covered()
  static constexpr std::uint8_t kTimed = 8;     // first_covered != 0.0
  static constexpr std::uint8_t kRoot = 16;     // the empty location
  static constexpr std::uint8_t kRootRef = 32;  // the location "/$ref"

  KeywordEntryKind kind = KeywordEntryKind::Keyword;
  std::uint8_t flags = 0;

  bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

struct ComponentInventory;
struct SegmentChain;
class ComponentInventories;

// Entries are numbered by slot. The map's own entries (those of the tracked schema itself and
// its pre-registrations) come first; then the segments of a chain, one per reference target
// reached: the entries of a component inventory shared with every tracked schema that reaches
// the same target, at the target's location. Chains themselves are shared by the tracked
// schemas that start from the same target, so a map costs its own entries and the segments it
// changed, not the components it reaches. A segment's requirements, states and texts stay the
// inventory's until one of its entries changes, when the map takes its own copy of that
// segment's entries and states; its location texts are written out only when someone asks.
//
// Own keys are stored once, in append-only chunks whose addresses never change, so the index
// and the dense key list can both hold views of them. Keys and kinds never change after the
// build and no entry is ever removed, so a copy shares the keys, their list and their index
// with the original; whichever of them adds a key afterwards takes a copy of its own first.
class KeywordMap {
 public:
  KeywordMap() = default;
  KeywordMap(const KeywordMap& other);
  KeywordMap& operator=(const KeywordMap& other);
  KeywordMap(KeywordMap&&) noexcept = default;
  KeywordMap& operator=(KeywordMap&&) noexcept = default;

  // Set once every Keyword entry is covered; never cleared.
  bool complete = false;
  // What tracing learned of this map's locations, kept between traced values; its type is the
  // tracer's. A copy starts without it.
  std::shared_ptr<void> trace_memo;

  // Stores the entry, returning the one it replaced.
  std::optional<KeywordEntry> insert_or_replace(std::string key, KeywordEntry entry);
  // A new entry with zero counters, unless the key is present already (the first one wins).
  void insert_if_absent(std::string_view key, KeywordEntryKind kind, std::uint8_t requirement);
  void insert_if_absent(std::string_view key, KeywordEntryKind kind, Satisfiability requirement) {
    insert_if_absent(key, kind, static_cast<std::uint8_t>(requirement));
  }
  const KeywordEntry* get(std::string_view key) const;
  // The slot of a key: its place in insertion order.
  std::optional<std::size_t> find(std::string_view key) const;
  // Every key, in the map's own order.
  std::vector<std::string> collect_map_keys() const;
  // Drops the own entries from slot `own_size` on, undoing a build step that did not fit; the
  // map holds no chain yet.
  void drop_own_entries_from(std::size_t own_size);
  // Gives back the room kept for further keys, once the build has entered them all.
  void shrink_to_fit();

  std::size_t size() const { return entries_.size() + chain_size_; }
  bool empty() const { return size() == 0; }
  // The location of a slot; a segment's texts are written out on the first request and stay.
  std::string_view key_at(std::size_t slot) const;
  // The location of a slot put in `out`, keeping no text: for a pass that reads each location
  // once, over segments that stay unchanged.
  void write_key_at(std::size_t slot, std::string& out) const;
  const KeywordEntry& entry_at(std::size_t slot) const;
  EntryState state_at(std::size_t slot) const;

  // Entries per kind, indexed by KeywordEntryKind.
  using KindCounts = std::array<std::uint32_t, 5>;
  // Hands over every state: `states(first_slot, states)` for runs of slots, and
  // `unchanged(counts)` for a segment none of whose entries ever changed (all counters zero,
  // every state its kind alone), so a pass that only counts need not read its states.
  template <class States, class Unchanged>
  void visit_states(States&& states, Unchanged&& unchanged) const;
  // Every state, as `states(first_slot, states)` for runs of slots in slot order.
  template <class States>
  void visit_all_states(States&& states) const;

  // Takes the chain's segments after the own entries; a map takes one chain, once.
  void attach_chain(std::shared_ptr<const SegmentChain> chain);
  const SegmentChain* chain() const { return chain_.get(); }
  std::size_t own_size() const { return entries_.size(); }
  std::size_t segment_count() const;
  // Whether one of the segment's entries changed, so that it no longer reads the inventory's.
  bool segment_changed(std::size_t segment) const { return changed(segment) != nullptr; }

  // Entries change only through these, so their states stay in step.
  template <class Change>
  void update_at(std::size_t slot, Change&& change) {
    update_at(
        slot, [](const KeywordEntry&, const EntryState&) {}, std::forward<Change>(change));
  }
  // The same, first handing the entry and its state as they are to `before`, once the map
  // holds its own copy of them: a caller may log them there to take the change back.
  template <class Before, class Change>
  void update_at(std::size_t slot, Before&& before, Change&& change) {
    Place place = place_of(slot);
    before(*place.entry, *place.state);
    change(*place.entry);
    refresh(slot, place);
  }
  // A slot's entry and state held for repeated changes by one caller (the tracer, value
  // after value): they stay where they are while the map lives, moves included, since no
  // entry is added after the build. Change the entry and the state's counter flags together
  // (those of the location stay as they are).
  struct Handle {
    KeywordEntry* entry;
    EntryState* state;
  };
  Handle handle_at(std::size_t slot);
  // False when the key is absent.
  template <class Change>
  bool update(std::string_view key, Change&& change) {
    std::optional<std::size_t> slot = find(key);
    if (!slot) return false;
    update_at(*slot, change);
    return true;
  }
  // Every entry becomes one of `kind` and `requirement` with zero counters. A chain is
  // replaced by the one `shared` keeps of it in that form, so no segment is copied.
  void reset_every_entry(KeywordEntryKind kind, std::uint8_t requirement,
                         ComponentInventories* shared);
  // `change(location, entry)` for every entry, in the map's own order.
  template <class Change>
  void update_each(Change&& change) {
    for (std::size_t slot = 0; slot < size(); ++slot) {
      update_at(slot, [&](KeywordEntry& entry) { change(key_at(slot), entry); });
    }
  }

  class const_iterator {
   public:
    using value_type = std::pair<std::string_view, const KeywordEntry&>;
    using difference_type = std::ptrdiff_t;

    const_iterator() = default;
    const_iterator(const KeywordMap* map, std::size_t slot) : map_(map), slot_(slot) {}
    value_type operator*() const { return {map_->key_at(slot_), map_->entry_at(slot_)}; }
    const_iterator& operator++() {
      ++slot_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++slot_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return slot_ == other.slot_; }

   private:
    const KeywordMap* map_ = nullptr;
    std::size_t slot_ = 0;
  };
  // (location, entry) pairs in the map's own order.
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  // What the map holds of a chain segment of its own: once one of its entries changed, the
  // states of all and the entries that changed (by place in the segment, each where it was
  // first put, in the map's changed entries); location texts once one is asked for. Traffic
  // touches a few entries of the components it reaches, so a touched segment costs its
  // states and those few.
  struct Own {
    FlatHashMap<std::uint32_t, KeywordEntry*> entries;
    std::vector<EntryState> states;
    std::vector<std::string_view> keys;
  };

  // Append-only storage in chunks that grow from `kFirstChunk` values to `kLargestChunk`:
  // what it hands out never moves, and what is taken one after another lies side by side.
  template <class T, std::size_t kFirstChunk, std::size_t kLargestChunk>
  class Chunks {
   public:
    Chunks() = default;
    // What was taken stays where it is; a store moved from starts again empty.
    Chunks(Chunks&& other) noexcept
        : chunks_(std::move(other.chunks_)),
          next_(std::exchange(other.next_, nullptr)),
          left_(std::exchange(other.left_, 0)),
          chunk_size_(std::exchange(other.chunk_size_, 0)) {
      other.chunks_.clear();
    }
    Chunks& operator=(Chunks&& other) noexcept {
      if (this != &other) {
        chunks_ = std::move(other.chunks_);
        other.chunks_.clear();
        next_ = std::exchange(other.next_, nullptr);
        left_ = std::exchange(other.left_, 0);
        chunk_size_ = std::exchange(other.chunk_size_, 0);
      }
      return *this;
    }

    // Room for `count` values.
    T* take(std::size_t count) {
      if (count > left_) {
        chunk_size_ = chunk_size_ == 0 ? kFirstChunk : std::min(chunk_size_ * 2, kLargestChunk);
        const std::size_t size = std::max(chunk_size_, count);
        chunks_.push_back(std::make_unique_for_overwrite<T[]>(size));
        next_ = chunks_.back().get();
        left_ = size;
      }
      T* taken = next_;
      next_ += count;
      left_ -= count;
      return taken;
    }

   private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    T* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t chunk_size_ = 0;
  };

  // Chunks grow with the map, so a small schema costs little and a large one few allocations.
  class TextStore {
   public:
    std::string_view store(std::string_view text);

   private:
    Chunks<char, 64, 64 * 1024> chunks_;
  };

  // The entries of segments that changed, in the order they were first changed, which is the
  // order traffic meets them: a trace reads a few lines instead of one line and one page per
  // entry, as separate allocations in a heap that a load's freed temporaries left in holes
  // would be.
  using EntryStore = Chunks<KeywordEntry, 16, 1024>;
  KeywordEntry* store_entry(const KeywordEntry& entry) {
    KeywordEntry* stored = changed_entries_.take(1);
    *stored = entry;
    return stored;
  }

  // The own keys, shared by a map and its copies. Once `shared` is set, none of them changes
  // it again.
  struct Keys {
    TextStore texts;
    std::vector<std::string_view> list;
    FlatHashMap<std::string_view, std::uint32_t, json::TextHash, json::TextEq> index;
    mutable std::atomic<bool> shared{false};
  };

  // A slot's entry and state, the map's own to change.
  struct Place {
    KeywordEntry* entry;
    EntryState* state;
    std::size_t segment;  // none for the own entries
  };
  static constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);
  Place place_of(std::size_t slot);

  std::size_t append(std::string_view key, const KeywordEntry& entry);
  void refresh(std::size_t slot);
  void refresh(std::size_t slot, const Place& place);
  // Segment texts are written once and never move, so views of them stay valid; a const map
  // writes a segment's texts when they are first asked for, into storage of its own.
  std::string_view store_key(std::string_view key) const {
    if (segment_texts_ == nullptr) segment_texts_ = std::make_unique<TextStore>();
    return segment_texts_->store(key);
  }
  // The own keys, this map's alone to add to.
  Keys& own_keys();
  // The chain segment holding a slot past the own entries.
  std::size_t segment_of(std::size_t slot) const;
  std::size_t first_slot(std::size_t segment) const;
  // The segment's own part when its entries changed, else null.
  const Own* changed(std::size_t segment) const;
  Own& own_part(std::size_t segment) const;
  std::optional<std::size_t> find_in_segments(std::string_view key) const;

  std::shared_ptr<const Keys> keys_;                  // own entries; null while there are none
  std::vector<KeywordEntry> entries_;                 // own entries
  std::vector<EntryState> states_;                    // own entries
  mutable std::unique_ptr<TextStore> segment_texts_;  // made once a segment's texts are asked for
  std::shared_ptr<const SegmentChain> chain_;
  std::size_t chain_size_ = 0;
  mutable FlatHashMap<std::uint32_t, std::unique_ptr<Own>> own_segments_;
  EntryStore changed_entries_;
  std::size_t changed_segments_ = 0;
  // The segment found last: passes over the slots in order look each one up once.
  mutable std::size_t last_segment_ = 0;
  mutable std::size_t last_own_segment_ = static_cast<std::size_t>(-1);
  mutable Own* last_own_ = nullptr;
};

// What a location tells the one it is nested in when positive entries are raised.
struct PromotionVerdict {
  bool any_keyword = false;
  bool all_positive = true;

  void add(const PromotionVerdict& nested) {
    any_keyword = any_keyword || nested.any_keyword;
    all_positive = all_positive && nested.all_positive;
  }
};

// The keyword locations of one reference target relative to the target, promoted as a whole,
// with the targets it refers to on: the same for every tracked schema that reaches the
// target, so it is built once and shared.
struct ComponentInventory {
  KeywordMap map;
  std::vector<std::string> references;  // locations of the targets it refers to, in walk order
  // What the location enclosing the target learns from it when positive entries are raised.
  PromotionVerdict verdict;
  KeywordMap::KindCounts kinds{};
  // The states as a segment starts with them: those of the root and "/$ref" are not there.
  std::vector<EntryState> segment_states;
  json::Value target;  // held so that its identity stays unique while the inventory is cached
};

// What the chains of one build share: their segments' locations, each text held once, and
// their inventories, held while any of the chains lives. Chains name both compactly.
class ChainTable {
 public:
  std::uint32_t intern(std::string_view text);
  std::optional<std::uint32_t> find(std::string_view text) const;
  std::string_view text(std::uint32_t id) const { return texts_[id]; }
  const ComponentInventory* hold(std::shared_ptr<const ComponentInventory> inventory);

 private:
  std::deque<std::string> texts_;  // never moved, so the index may view them
  FlatHashMap<std::string_view, std::uint32_t, json::TextHash, json::TextEq> ids_;
  FlatHashMap<const ComponentInventory*, std::shared_ptr<const ComponentInventory>> held_;
};

// The segments of every target reached from the targets a tracked schema refers to, in the
// order they are entered, at their locations in the tracked schema.
struct SegmentChain {
  struct Link {
    const ComponentInventory* inventory = nullptr;  // held by `table`
    std::uint32_t base = 0;                         // in `table`
    std::uint32_t first = 0;                        // slot counted from the chain's first
  };
  std::vector<Link> links;
  std::shared_ptr<ChainTable> table = std::make_shared<ChainTable>();
  std::size_t size = 0;
  // (base, link) ordered by base, once `index` ran; the first link where a base repeats.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> by_base;
  // For each location that encloses a base, what the bases nested in it tell it; and what
  // they all tell the top.
  FlatHashMap<std::string, PromotionVerdict, json::TextHash, json::TextEq> enclosing;
  PromotionVerdict all;
  // The top-level values of the schema that every lookup went through: a schema holding the
  // same values finds the same targets at the same addresses, so it may share the chain.
  std::vector<json::Member> anchors;

  // Adds the inventory's segment at `base`, after the others.
  void append(std::shared_ptr<const ComponentInventory> inventory, std::string_view base);
  // Orders the bases for `link_at`, once every segment is there.
  void index();
  std::string_view base(std::size_t link) const { return table->text(links[link].base); }
  // The link whose base is `base`.
  std::optional<std::uint32_t> link_at(std::string_view base) const;
};

template <class States, class Unchanged>
void KeywordMap::visit_states(States&& states, Unchanged&& unchanged) const {
  states(std::size_t{0}, std::span<const EntryState>(states_));
  if (chain_ == nullptr) return;
  for (std::size_t i = 0; i < chain_->links.size(); ++i) {
    if (const Own* own = changed(i)) {
      states(first_slot(i), std::span<const EntryState>(own->states));
    } else {
      unchanged(chain_->links[i].inventory->kinds);
    }
  }
}

template <class States>
void KeywordMap::visit_all_states(States&& states) const {
  states(std::size_t{0}, std::span<const EntryState>(states_));
  if (chain_ == nullptr) return;
  for (std::size_t i = 0; i < chain_->links.size(); ++i) {
    const Own* own = changed(i);
    states(first_slot(i),
           std::span<const EntryState>(
               own != nullptr ? own->states : chain_->links[i].inventory->segment_states));
  }
}

// The inventories built so far in one model build, by target identity and draft. Only
// schemas whose reference targets are the document's own values may share them: an edited
// copy of a component is a value of its own.
class ComponentInventories {
 public:
  // The inventory of `target` (a value inside `root`), built on first use with `answers`,
  // those of `root` under `draft`; the error is the text of a build problem.
  [[nodiscard]] std::expected<std::shared_ptr<const ComponentInventory>, std::string> find_or_build(
      const json::Value& root, const json::Value& target, std::uint8_t draft,
      ReferenceAnswers& answers);
  // The references found in the document values that hydrations copy.
  HydrationMemo& hydration() { return hydration_; }
  // What the validator preparation made of the document values that hydrations copy.
  RewriteMemo& rewrites() { return rewrites_; }
  // What the build's chains share.
  const std::shared_ptr<ChainTable>& chain_table() { return chain_table_; }
  // The XML places of every body schema of the build, shared by their hints.
  const std::shared_ptr<XmlHintGraph>& xml_hints() { return xml_hints_; }
  // Whether some object of the document has a "propertyNames" member, found once.
  bool document_names_properties(const json::Value& document);
  // The chain of the targets reached from `target` at `location`, shared by every schema
  // whose top-level values are the same; null where segments would not give what entering
  // the targets one by one gives.
  std::shared_ptr<const SegmentChain> chain_from(const json::Value& root, const json::Value& target,
                                                 const std::string& location, std::uint8_t draft,
                                                 ReferenceAnswers& answers);
  // The chain with every entry of `kind` and `requirement`, built once per chain.
  std::shared_ptr<const SegmentChain> uniform_chain(std::shared_ptr<const SegmentChain> chain,
                                                    KeywordEntryKind kind,
                                                    std::uint8_t requirement);

 private:
  using UniformKey = std::tuple<const void*, KeywordEntryKind, std::uint8_t>;
  // Each held with its source, so that the source's address stays unique.
  FlatHashMap<UniformKey,
              std::pair<std::shared_ptr<const SegmentChain>, std::shared_ptr<const SegmentChain>>>
      uniform_chains_;
  // Sources stay held by the chain table, so their addresses stay unique.
  FlatHashMap<UniformKey, const ComponentInventory*> uniform_inventories_;
  FlatHashMap<std::pair<std::string, std::uint8_t>, std::shared_ptr<const SegmentChain>> chains_;
  std::optional<bool> document_names_properties_;
  std::shared_ptr<ChainTable> chain_table_ = std::make_shared<ChainTable>();
  HydrationMemo hydration_;
  RewriteMemo rewrites_;
  std::shared_ptr<XmlHintGraph> xml_hints_ = std::make_shared<XmlHintGraph>();
  FlatHashMap<std::pair<const void*, std::uint8_t>, std::shared_ptr<const ComponentInventory>>
      built_;
};

// Schema values already entered as reference targets, by their place within the root.
using VisitedTargets = FlatHashSet<const json::Value*>;

// Enters `schema` at `location` and everything reachable from it: keyword locations with
// their kind and requirement, subschemas, and reference targets at their own pointers.
// `root` is the tracked (hydrated) schema that references resolve in; `draft` is the code
// the validator was built with. The error is the text of a build problem: a reference that
// does not decode or resolve inside `root`, or nesting beyond what any real schema needs.
// With `shared`, the targets come in as segments of shared inventories where the result is
// the same as entering them one by one; otherwise, and where it would not be, they are
// entered one by one. The reference targets keep `target_draft` (by default `draft`), the
// document's dialect, whatever draft `schema` itself is read under.
[[nodiscard]] std::optional<std::string> build_keyword_map(
    const json::Value& root, const json::Value& schema, std::uint8_t draft, VisitedTargets& visited,
    std::string location, KeywordMap& map, ComponentInventories* shared = nullptr,
    std::optional<std::uint8_t> target_draft = std::nullopt);

// Raises a Keyword or SchemaRoot location whose nested locations can all never fail.
void promote_positive_entries(KeywordMap& map);

// Marks each removed pattern's location Unsupported (invalid_pattern).
void add_unsupported_patterns(KeywordMap& map, std::span<const RemovedPattern> removed);

}  // namespace palomint::openapi
