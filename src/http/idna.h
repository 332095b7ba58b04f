// UTS 46 processors made on first use and kept while the process lives, and ICU's
// out-of-memory result as std::bad_alloc: the same conversions serve URLs and host-name
// formats.
#pragma once

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include <atomic>
#include <cstdint>

namespace palomint::http {

// ICU running out of memory is never a verdict on the text it was given.
void throw_if_out_of_memory(UErrorCode status);

// A processor of fixed options. Memory running out while it is made throws std::bad_alloc and
// leaves the making to the next use; null only where ICU refuses it for another cause (its data
// missing).
class Uts46 {
 public:
  explicit constexpr Uts46(std::uint32_t options) noexcept : options_(options) {}
  Uts46(const Uts46&) = delete;
  Uts46& operator=(const Uts46&) = delete;
  // Kept while the process lives: threads may convert after the statics are gone.
  ~Uts46() = default;

  const UIDNA* get() {
    if (const UIDNA* made = made_.load(std::memory_order_acquire)) [[likely]] {
      return made;
    }
    return make();
  }

 private:
  const UIDNA* make();

  std::uint32_t options_;
  std::atomic<UIDNA*> made_{nullptr};
};

}  // namespace palomint::http
