/*
 * Measures what one acquire and release pair costs on the two kinds of lock words: read and write
 * holds with no other thread competing, and read holds taken by one, four and eight threads on the
 * same object.
 */
#include <benchmark/benchmark.h>

#include "foundation/sync/lock_words.h"

namespace {

struct EntryWords : NSquemot::EntryLockWords {};
struct CacheWords : NSquemot::LockWords {};

void BM_UncontendedReadHold(benchmark::State& state) {
  EntryWords words;
  for (auto _ : state) {
    words.LockRead();
    words.UnlockRead();
  }
}
BENCHMARK(BM_UncontendedReadHold);

void BM_UncontendedEntryWriteHold(benchmark::State& state) {
  EntryWords words;
  for (auto _ : state) {
    words.LockWrite();
    words.UnlockWrite();
  }
}
BENCHMARK(BM_UncontendedEntryWriteHold);

void BM_UncontendedCacheWriteHold(benchmark::State& state) {
  CacheWords words;
  for (auto _ : state) {
    words.LockWrite();
    words.UnlockWrite();
  }
}
BENCHMARK(BM_UncontendedCacheWriteHold);

// Every thread takes and drops read holds on the same words.
void BM_ContendedReadHold(benchmark::State& state) {
  // Static, so the threads of a run share one object; a plain local would give each thread its
  // own, uncontended words.
  static EntryWords words;
  for (auto _ : state) {
    words.LockRead();
    words.UnlockRead();
  }
}
BENCHMARK(BM_ContendedReadHold)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
