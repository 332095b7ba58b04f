#include "openapi/model/record_journal.h"

namespace palomint::openapi {

namespace {

using jsonschema::TraceOutcome;

// Unsigned counters: adding all ones takes one back.
template <std::uint64_t KeywordEntry::*kCounter>
void uncount(const RecordJournal::Undo& undo) noexcept {
  static_cast<KeywordEntry*>(undo.at)->*kCounter += ~std::uint64_t{0};
  reinterpret_cast<EntryState*>(static_cast<std::uintptr_t>(undo.value))->flags = undo.extra;
}

}  // namespace

void RecordJournal::count(KeywordEntry& entry, EntryState& state, TraceOutcome outcome) {
  void (*undo)(const Undo&) noexcept = &uncount<&KeywordEntry::not_applicable>;
  if (outcome == TraceOutcome::Valid) undo = &uncount<&KeywordEntry::valid>;
  if (outcome == TraceOutcome::Invalid) undo = &uncount<&KeywordEntry::invalid>;
  log_.push_back(Undo{undo, &entry, reinterpret_cast<std::uintptr_t>(&state), state.flags});
}

void RecordJournal::roll_back_to(std::size_t mark) noexcept {
  for (std::size_t i = log_.size(); i > mark; --i) log_[i - 1].undo(log_[i - 1]);
  log_.erase(log_.begin() + static_cast<std::ptrdiff_t>(mark), log_.end());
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
