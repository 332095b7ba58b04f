#include "openapi/model/record_journal.h"

namespace palomint::openapi {

void RecordJournal::restore_entry(const Undo& undo) noexcept {
  std::memcpy(undo.at, undo.counts, kCountsSize);
  reinterpret_cast<EntryState*>(static_cast<std::uintptr_t>(undo.value))->flags = undo.extra;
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
    } else {
      journal_.log_.clear();
    }
  }
}

}  // namespace palomint::openapi
