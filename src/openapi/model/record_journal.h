// What one recording changed in a model, kept while it runs, so that a recording cut short
// (memory running out anywhere in it, or a bound cutting a value's walk) is taken back whole.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "openapi/schema/keyword_map.h"

namespace palomint::openapi {

// Each change is logged before it is made, so a log that cannot grow leaves that change
// unmade; taking changes back allocates nothing. A copy starts empty: it belongs to no
// recording.
class RecordJournal {
 public:
  // The counters and the time of coverage lead an entry: they are saved and restored as one,
  // with the state's flags.
  static constexpr std::size_t kCountsSize = offsetof(KeywordEntry, first_covered) + sizeof(double);
  static_assert(offsetof(KeywordEntry, valid) == 0 && offsetof(KeywordEntry, invalid) == 8 &&
                offsetof(KeywordEntry, not_applicable) == 16 &&
                offsetof(KeywordEntry, first_covered) == 24);
  struct EntryImage {
    unsigned char counts[kCountsSize];
    std::uint8_t flags;

    void take(const KeywordEntry& entry, const EntryState& state) noexcept {
      std::memcpy(counts, &entry, kCountsSize);
      flags = state.flags;
    }
    void put(KeywordEntry& entry, EntryState& state) const noexcept {
      std::memcpy(static_cast<void*>(&entry), counts, kCountsSize);
      state.flags = flags;
    }
    // Puts the image back unless the entry holds an earlier one. Every change a recording
    // makes to an entry adds to a counter, so of the images taken while it ran the earliest
    // has the fewest outcomes, and putting back each of them in any order ends with it.
    void put_if_earlier(KeywordEntry& entry, EntryState& state) const noexcept {
      if (outcomes() <= entry.valid + entry.invalid + entry.not_applicable) put(entry, state);
    }
    std::uint64_t outcomes() const noexcept {
      std::uint64_t counters[3];
      std::memcpy(counters, counts, sizeof(counters));
      return counters[0] + counters[1] + counters[2];
    }
  };

  struct Undo {
    void (*undo)(const Undo&) noexcept;
    void* at;
    std::uint64_t value;
  };

  RecordJournal() = default;
  RecordJournal(const RecordJournal&) noexcept {}
  RecordJournal& operator=(const RecordJournal&) noexcept { return *this; }
  RecordJournal(RecordJournal&&) noexcept = default;
  RecordJournal& operator=(RecordJournal&&) noexcept = default;

  std::size_t mark() const noexcept { return log_.size(); }

  // Logs the value as it is, before the caller changes it.
  template <class T>
  requires(std::is_trivially_copyable_v<T> &&
           sizeof(T) <= sizeof(std::uint64_t)) void save(T& value) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, &value, sizeof(T));
    push(Undo{&restore<T>, &value, bytes});
  }
  // Adds one to the counter, logging one less to take it back.
  template <std::unsigned_integral T>
  void count(T& counter) {
    push(Undo{&uncount<T>, &counter, 0});
    ++counter;
  }
  // Adds a hit, noting `when` as the first time the counted piece was met.
  template <std::unsigned_integral T>
  void count_hit(T& hits, double& first_seen, double when) {
    if (hits == 0) {
      save(first_seen);
      first_seen = when;
    }
    count(hits);
  }
  // Logs the entry and its state as they are, before a recording changes them.
  void save_entry(KeywordEntry& entry, EntryState& state) {
    EntryImage image;
    image.take(entry, state);
    save_entry_as(entry, state, image);
  }
  // Logs `image` as what the entry and its state were before this recording changed them.
  void save_entry_as(KeywordEntry& entry, EntryState& state, const EntryImage& image) {
    // Room in the log first: once the image is kept, its undo goes in without allocating.
    make_room_in_log();
    entries_.push_back(SavedEntry{&entry, &state, image});
    log_.push_back(Undo{&restore_entry, this, 0});
  }
  // Changes at the start of each recording and of each part, nested ones included, and at
  // each taking back: a caller that notes it beside what it saved knows what needs saving
  // again. It only grows, and its low half is never 0.
  std::uint64_t epoch() const noexcept { return epoch_; }
  // The epoch the outermost recording running began with: an epoch noted at or after it
  // belongs to that recording.
  std::uint64_t recording() const noexcept { return recording_; }
  // Logs an undo of the caller's own.
  void add(void (*undo)(const Undo&) noexcept, void* at, std::uint64_t value) {
    push(Undo{undo, at, value});
  }

  // Whether a recording is running.
  bool recording_open() const noexcept { return depth_ != 0; }
  // Starts a part of the running recording that may be taken back on its own, with
  // roll_back_to(the mark given), in an epoch of its own.
  std::size_t begin_part() noexcept {
    next_epoch();
    return mark();
  }

  // Takes back, latest first, every change logged since `mark`.
  void roll_back_to(std::size_t mark) noexcept;

  // A recording: everything logged while it runs is taken back unless it ends with keep().
  // Recordings may nest; the log is emptied when the outermost one is kept.
  class Scope {
   public:
    explicit Scope(RecordJournal& journal) noexcept : journal_(journal), mark_(journal.mark()) {
      journal_.next_epoch();
      if (journal_.depth_++ == 0) journal_.recording_ = journal_.epoch_;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope() {
      if (--journal_.depth_ != 0 && kept_) return;
      if (kept_) {
        journal_.forget();
      } else {
        journal_.roll_back_to(mark_);
      }
    }
    void keep() noexcept { kept_ = true; }

   private:
    RecordJournal& journal_;
    std::size_t mark_;
    bool kept_ = false;
  };

 private:
  template <class T>
  static void restore(const Undo& undo) noexcept {
    std::memcpy(undo.at, &undo.value, sizeof(T));
  }
  // The log grows from room for a typical recording at once, not through a run of small
  // blocks.
  void make_room_in_log() {
    if (log_.size() == log_.capacity()) [[unlikely]]
      log_.reserve(std::max<std::size_t>(64, log_.size() * 2));
  }
  void push(const Undo& undo) {
    make_room_in_log();
    log_.push_back(undo);
  }
  template <class T>
  static void uncount(const Undo& undo) noexcept {
    --*static_cast<T*>(undo.at);
  }
  static void restore_entry(const Undo& undo) noexcept;
  // Empties the log once the outermost recording is kept.
  void forget() noexcept {
    // A log grown by one huge recording is not kept for the next.
    constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
    if (log_.capacity() > kKeptEntries) [[unlikely]] {
      forget_room();
      return;
    }
    log_.clear();
    entries_.clear();
  }
  void forget_room() noexcept;
  // The low half is never 0, so that a place that forgot the high half matches no epoch.
  void next_epoch() noexcept {
    if (static_cast<std::uint32_t>(++epoch_) == 0) ++epoch_;
  }

  // An entry saved whole, beside the log, which stays small for the many values it saves.
  struct SavedEntry {
    KeywordEntry* entry;
    EntryState* state;
    EntryImage image;
  };

  std::vector<Undo> log_;
  std::vector<SavedEntry> entries_;  // the latest last, as their undos are in the log
  std::size_t depth_ = 0;
  std::uint64_t epoch_ = 1;
  std::uint64_t recording_ = 1;
};

// Room for `count` more, growing as push_back does, so that what a recording adds after
// logging it moves in without allocating.
template <class T>
void make_room(std::vector<T>& items, std::size_t count) {
  if (items.capacity() - items.size() >= count) return;
  items.reserve(std::max(items.size() + count, items.capacity() * 2));
}

}  // namespace palomint::openapi
