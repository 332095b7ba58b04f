#include "openapi/model/record_journal.h"

#include <algorithm>

namespace palomint::openapi {

void RecordJournal::save_entry(KeywordEntry& entry, EntryState& state) {
  // Room in the log first: once the entry is saved, its undo goes in without allocating.
  if (log_.size() == log_.capacity()) log_.reserve(std::max<std::size_t>(64, log_.capacity() * 2));
  entries_.push_back(SavedEntry{&entry, &state, entry, state.flags});
  log_.push_back(Undo{&restore_entry, this, 0, 0});
}

void RecordJournal::restore_entry(const Undo& undo) noexcept {
  std::vector<SavedEntry>& entries = static_cast<RecordJournal*>(undo.at)->entries_;
  const SavedEntry& saved = entries.back();
  *saved.entry = saved.before;
  saved.state->flags = saved.flags;
  entries.pop_back();
}

void RecordJournal::roll_back_to(std::size_t mark) noexcept {
  for (std::size_t i = log_.size(); i > mark; --i) log_[i - 1].undo(log_[i - 1]);
  log_.erase(log_.begin() + static_cast<std::ptrdiff_t>(mark), log_.end());
  next_epoch();
}

RecordJournal::Scope::~Scope() {
  --journal_.depth_;
  if (!kept_) {
    journal_.roll_back_to(mark_);
  } else if (journal_.depth_ == 0) {
    // A log grown by one huge recording is not kept for the next.
    constexpr std::size_t kKeptEntries = std::size_t{1} << 16;
    if (journal_.log_.capacity() > kKeptEntries) {
      std::vector<Undo>().swap(journal_.log_);
      std::vector<SavedEntry>().swap(journal_.entries_);
    } else {
      journal_.log_.clear();
      journal_.entries_.clear();
    }
  }
}

}  // namespace palomint::openapi
