#pragma once
// Replaces the global allocation functions of the benchmark program that
// includes this header (once, in its one source file) with ones that count
// the allocations, so that a benchmark can report how many a call makes.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace bench_support {
inline std::atomic<std::size_t> allocation_count{0};
}  // namespace bench_support

void* operator new(std::size_t size) {
  bench_support::allocation_count.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
