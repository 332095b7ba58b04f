// What one recording changed in a model, kept while it runs, so that a recording cut short
// (memory running out anywhere in it, or a bound cutting a value's walk) is taken back whole.
#pragma once

#include <algorithm>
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
  // The counters and the time of coverage lead an entry: they are saved and restored as one.
  static constexpr std::size_t kCountsSize = offsetof(KeywordEntry, first_covered) + sizeof(double);
  static_assert(offsetof(KeywordEntry, valid) == 0 &&
                offsetof(KeywordEntry, not_applicable) < offsetof(KeywordEntry, first_covered));

 public:
  struct Undo {
    void (*undo)(const Undo&) noexcept;
    void* at;
    std::uint64_t value;
    std::uint8_t extra;
    // An entry's counters and time, where it is saved whole.
    unsigned char counts[kCountsSize];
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
    log_.push_back(Undo{&restore<T>, &value, bytes, 0, {}});
  }
  // Logs the entry and its state as they are, before a recording first changes them.
  void save_entry(KeywordEntry& entry, EntryState& state) {
    Undo undo;
    undo.undo = &restore_entry;
    undo.at = &entry;
    undo.value = reinterpret_cast<std::uintptr_t>(&state);
    undo.extra = state.flags;
    std::memcpy(undo.counts, &entry, kCountsSize);
    log_.push_back(undo);
  }
  // Changes at the start of each recording and at each taking back: a caller that notes it
  // beside what it logged knows what needs logging again. Never 0.
  std::uint32_t epoch() const noexcept { return epoch_; }
  // Logs an undo of the caller's own.
  void add(void (*undo)(const Undo&) noexcept, void* at, std::uint64_t value) {
    log_.push_back(Undo{undo, at, value, 0, {}});
  }

  // Takes back, latest first, every change logged since `mark`.
  void roll_back_to(std::size_t mark) noexcept;

  // A recording: everything logged while it runs is taken back unless it ends with keep().
  // Recordings may nest; the log is emptied when the outermost one is kept.
  class Scope {
   public:
    explicit Scope(RecordJournal& journal) noexcept : journal_(journal), mark_(journal.mark()) {
      if (journal_.depth_++ == 0) journal_.next_epoch();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    ~Scope();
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
  static void restore_entry(const Undo& undo) noexcept;
  void next_epoch() noexcept {
    if (++epoch_ == 0) epoch_ = 1;
  }

  std::vector<Undo> log_;
  std::size_t depth_ = 0;
  std::uint32_t epoch_ = 1;
};

// Room for `count` more, growing as push_back does, so that what a recording adds after
// logging it moves in without allocating.
template <class T>
void make_room(std::vector<T>& items, std::size_t count) {
  if (items.capacity() - items.size() >= count) return;
  items.reserve(std::max(items.size() + count, items.capacity() * 2));
}

}  // namespace palomint::openapi
