/* Preloaded into a test's child interpreter: after failing_malloc_arm(n), the n-th allocation
 * the calling thread asks for fails, as it would when memory runs out. Only that thread counts,
 * so the interpreter's other threads are left alone. */
#include <errno.h>
#include <stddef.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* memory, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

/* Static TLS: reading it takes no allocation. */
static __thread size_t countdown __attribute__((tls_model("initial-exec")));
static __thread int fired __attribute__((tls_model("initial-exec")));

/* The same over the allocations of every thread, for work the calling thread hands to another
 * and waits for. */
static size_t shared_countdown;
static int shared_fired;

static int shared_failing_now(void) {
  size_t left = __atomic_load_n(&shared_countdown, __ATOMIC_RELAXED);
  while (left != 0) {
    if (__atomic_compare_exchange_n(&shared_countdown, &left, left - 1, 0, __ATOMIC_SEQ_CST,
                                    __ATOMIC_RELAXED)) {
      if (left != 1) return 0;
      __atomic_store_n(&shared_fired, 1, __ATOMIC_SEQ_CST);
      return 1;
    }
  }
  return 0;
}

static int failing_now(void) {
  int failing = countdown != 0 && --countdown == 0;
  if (failing) fired = 1;
  if (!failing) failing = shared_failing_now();
  if (failing) errno = ENOMEM;
  return failing;
}

void failing_malloc_arm(size_t n) {
  countdown = n;
  fired = 0;
}

int failing_malloc_fired(void) { return fired; }

void failing_malloc_arm_every_thread(size_t n) {
  __atomic_store_n(&shared_fired, 0, __ATOMIC_SEQ_CST);
  __atomic_store_n(&shared_countdown, n, __ATOMIC_SEQ_CST);
}

int failing_malloc_fired_on_any_thread(void) {
  return __atomic_load_n(&shared_fired, __ATOMIC_SEQ_CST);
}

void* malloc(size_t size) { return failing_now() ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  return failing_now() ? NULL : __libc_calloc(count, size);
}

void* realloc(void* memory, size_t size) {
  return failing_now() ? NULL : __libc_realloc(memory, size);
}

void* memalign(size_t alignment, size_t size) {
  return failing_now() ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* memory = memalign(alignment, size);
  if (memory == NULL) return ENOMEM;
  *out = memory;
  return 0;
}
