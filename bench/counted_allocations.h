// Counts the heap allocations of a benchmark binary, so figures can report them per call.
// Replaces the global operator new: include it in the one source file of a benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace palomint::bench {

inline std::atomic<std::size_t> allocations{0};

// Runs the body in the benchmark loop and reports the allocations per call next to the time.
template <typename Body>
void run_counting_allocations(benchmark::State& state, Body&& body) {
  const std::size_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) benchmark::DoNotOptimize(body());
  const std::size_t made = allocations.load(std::memory_order_relaxed) - before;
  state.counters["allocs/call"] =
      benchmark::Counter(static_cast<double>(made) / static_cast<double>(state.iterations()));
}

}  // namespace palomint::bench

// GCC takes the replaced pair for a mismatched one once they are inlined into each other.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  palomint::bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop
