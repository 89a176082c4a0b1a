// A cached document's XML appended to a reply's Buffer and written to a
// loopback socket, against a file of the same size acquired from the page
// cache and written the same way: the rate at which each reaches the
// socket, from 1 and 8 threads, each thread with its own connection and a
// thread draining its far end. The document is idle in its cache with its
// role's XML already rendered, as for every request after the first.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "cached_order_document.h"
#include "foundation/buffer/buffer.h"
#include "loopback_reply.h"

namespace {

bench_support::CachedOrderDocument& SocketBenchSharedDocument() {
  static bench_support::CachedOrderDocument document;
  return document;
}

// A page cache holding one file as long as the document's XML.
bench_support::CachedPageFile& SocketBenchSharedPage() {
  static bench_support::CachedPageFile page(SocketBenchSharedDocument().length());
  return page;
}

// The document's XML for its role, one reply's worth per iteration.
void BM_CachedDocumentXmlToLoopback(benchmark::State& state) {
  bench_support::CachedOrderDocument& document = SocketBenchSharedDocument();
  if (!document.ready()) {
    state.SkipWithError("the document's XML could not be rendered");
    return;
  }
  bench_support::LoopbackReplyConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NSquemot::Buffer& buffer = connection.buffer();
  bool appended = true;
  for (auto _ : state) {
    appended = document.Append(buffer) && appended;
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  if (!appended) state.SkipWithError("an append failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.length()));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(document.length()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CachedDocumentXmlToLoopback)->Threads(1)->Threads(8)->UseRealTime();

// The same number of bytes from the page cache: the entry acquired, its
// bytes appended without copying with the segment keeping a read hold on
// it (as the document's XML entry is kept), then flushed.
void BM_CachedPageFileToLoopback(benchmark::State& state) {
  bench_support::CachedPageFile& page = SocketBenchSharedPage();
  if (!page.filled) {
    state.SkipWithError("the page could not be cached");
    return;
  }
  bench_support::LoopbackReplyConnection connection;
  if (!connection.connected()) {
    state.SkipWithError("no loopback connection");
    return;
  }
  NSquemot::Buffer& buffer = connection.buffer();
  const std::size_t length = page.size;
  for (auto _ : state) {
    page.Append(buffer);
    benchmark::DoNotOptimize(buffer.FlushToSocket());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * length));
  state.counters["bytes"] = benchmark::Counter(static_cast<double>(length), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_CachedPageFileToLoopback)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
