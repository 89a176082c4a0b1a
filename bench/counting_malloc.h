#pragma once
// Counts the C allocations of the benchmark program that includes this header
// (once, in its one source file, after counting_allocator.h). Qt's strings
// and containers take their memory with malloc, past the counting operator
// new, so a benchmark of code that fills a QString needs both counts.
//
// Only in trees without a sanitizer: ASan and TSan bring their own malloc,
// which an override here would bypass, and their free would then refuse the
// memory. There the count stays zero and kCountsMalloc says so.
#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTOREL_BENCH_COUNTS_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VANTOREL_BENCH_COUNTS_MALLOC 0
#endif
#endif
#ifndef VANTOREL_BENCH_COUNTS_MALLOC
#define VANTOREL_BENCH_COUNTS_MALLOC 1
#endif

namespace bench_support {
inline std::atomic<std::size_t> malloc_count{0};
inline constexpr bool kCountsMalloc = VANTOREL_BENCH_COUNTS_MALLOC != 0;
}  // namespace bench_support

#if VANTOREL_BENCH_COUNTS_MALLOC
// glibc's own entry points, which the overrides forward to; free stays
// glibc's.
extern "C" void* __libc_malloc(std::size_t size) noexcept;                     // NOLINT(bugprone-reserved-identifier)
extern "C" void* __libc_calloc(std::size_t count, std::size_t size) noexcept;  // NOLINT(bugprone-reserved-identifier)
extern "C" void* __libc_realloc(void* memory, std::size_t size) noexcept;      // NOLINT(bugprone-reserved-identifier)

extern "C" void* malloc(std::size_t size) noexcept {
  bench_support::malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  bench_support::malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* memory, std::size_t size) noexcept {
  bench_support::malloc_count.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(memory, size);
}
#endif
