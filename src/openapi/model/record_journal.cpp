/*
 * The journal's out-of-line steps: restoring a whole saved keyword entry, rolling the log back to
 * a mark, and releasing the log's memory.
 */
#include "openapi/model/record_journal.h"

namespace palomint::openapi {

void RecordJournal::restore_entry(const Undo& undo) noexcept {
  // Undos run latest first, in the same order as entries_, so this undo's entry is the last one.
  std::vector<SavedEntry>& entries = static_cast<RecordJournal*>(undo.at)->entries_;
  const SavedEntry& saved = entries.back();
  saved.image.put_if_earlier(*saved.entry, *saved.state);
  entries.pop_back();
}

void RecordJournal::roll_back_to(std::size_t mark) noexcept {
  for (std::size_t i = log_.size(); i > mark; --i) log_[i - 1].undo(log_[i - 1]);
  log_.erase(log_.begin() + static_cast<std::ptrdiff_t>(mark), log_.end());
  next_epoch();
}

void RecordJournal::forget_room() noexcept {
  std::vector<Undo>().swap(log_);
  std::vector<SavedEntry>().swap(entries_);
}

}  // namespace palomint::openapi
