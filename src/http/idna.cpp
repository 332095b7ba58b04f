/*
 * Makes a Uts46's ICU processor on first use: memory running out throws std::bad_alloc, another
 * refusal gives null, and a thread that loses the race to store one closes its own.
 */
#include "http/idna.h"

#include <new>

namespace palomint::http {

void throw_if_out_of_memory(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

const UIDNA* Uts46::make() {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* made = uidna_openUTS46(options_, &status);
  if (U_FAILURE(status)) {
    if (made != nullptr) uidna_close(made);
    throw_if_out_of_memory(status);
    return nullptr;
  }
  // Threads that make one at once keep the first.
  UIDNA* first = nullptr;
  if (made_.compare_exchange_strong(first, made, std::memory_order_acq_rel)) return made;
  uidna_close(made);
  return first;
}

}  // namespace palomint::http
