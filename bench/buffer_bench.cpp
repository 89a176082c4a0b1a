#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/buffer/buffer.h"

namespace {

using NSquemot::Buffer;

constexpr int kTexts = 1000;
constexpr char kSmallText[] = "<field name=\"title\">";

void BM_AppendTextsWithoutCopy(benchmark::State& state) {
  for (auto _ : state) {
    Buffer buffer;
    for (int i = 0; i < kTexts; ++i) buffer.AppendText(kSmallText);
    benchmark::DoNotOptimize(buffer.Available());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_AppendTextsWithoutCopy);

void BM_AppendTextCopies(benchmark::State& state) {
  for (auto _ : state) {
    Buffer buffer;
    for (int i = 0; i < kTexts; ++i) buffer.AppendCopy(kSmallText, sizeof kSmallText - 1);
    benchmark::DoNotOptimize(buffer.Available());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_AppendTextCopies);

void BM_AppendWideTexts(benchmark::State& state) {
  for (auto _ : state) {
    Buffer buffer;
    for (int i = 0; i < kTexts; ++i) buffer.AppendWide(u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD");
    benchmark::DoNotOptimize(buffer.Available());
  }
  state.SetItemsProcessed(state.iterations() * kTexts);
}
BENCHMARK(BM_AppendWideTexts);

// A 100 KB reply in 1000 segments of 100 bytes.
void FillReply(Buffer& buffer, const std::string& piece) {
  for (int i = 0; i < kTexts; ++i) buffer.AppendText(piece.c_str());
}

// Flattening is timed by hand from just before the call to just after the
// flat copy is freed (the yardsticks free theirs too): pausing and resuming
// the benchmark's clocks around the untimed fill costs more than the flatten
// itself on a virtual machine, where reading the process's processor time is
// a system call. The segments go back inside the flatten, which releases
// them; the Buffer is empty when it is destroyed.
template <typename Flatten>
void TimeFlattenedReplies(benchmark::State& state, Flatten flatten) {
  const std::string piece(100, 'x');
  for (auto _ : state) {
    Buffer buffer;
    FillReply(buffer, piece);
    const auto start = std::chrono::steady_clock::now();
    flatten(buffer);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(state.iterations() * kTexts * 100);
}

void BM_FlattenReplyToCharArray(benchmark::State& state) {
  TimeFlattenedReplies(state, [](Buffer& buffer) {
    std::unique_ptr<char[]> flat;
    benchmark::DoNotOptimize(buffer.CopyToCharArray(&flat, true));
    benchmark::DoNotOptimize(flat.get());
  });
}
BENCHMARK(BM_FlattenReplyToCharArray)->UseManualTime();

// The yardsticks for flattening: the same 1000 pieces copied into one new
// array with nothing but a pointer list to walk, and the whole reply copied by
// one memcpy. Each allocates and frees its array per reply, as the Buffer does.
void BM_FlattenReplyPlainCopy(benchmark::State& state) {
  const std::string piece(100, 'x');
  const std::vector<std::string_view> pieces(kTexts, piece);
  for (auto _ : state) {
    size_t n = 0;
    for (const std::string_view p : pieces) n += p.size();
    std::unique_ptr<char[]> flat(new char[n + 1]);
    char* out = flat.get();
    for (const std::string_view p : pieces) {
      std::memcpy(out, p.data(), p.size());
      out += p.size();
    }
    *out = '\0';
    benchmark::DoNotOptimize(flat.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kTexts * 100);
}
BENCHMARK(BM_FlattenReplyPlainCopy);

void BM_FlattenReplyOneMemcpy(benchmark::State& state) {
  const std::string whole(static_cast<size_t>(kTexts) * 100, 'x');
  for (auto _ : state) {
    std::unique_ptr<char[]> flat(new char[whole.size() + 1]);
    std::memcpy(flat.get(), whole.data(), whole.size());
    flat[whole.size()] = '\0';
    benchmark::DoNotOptimize(flat.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kTexts * 100);
}
BENCHMARK(BM_FlattenReplyOneMemcpy);

void BM_FlattenReplyToStdString(benchmark::State& state) {
  TimeFlattenedReplies(state, [](Buffer& buffer) {
    std::string flat;
    benchmark::DoNotOptimize(buffer.MoveToStdString(flat).size());
  });
}
BENCHMARK(BM_FlattenReplyToStdString)->UseManualTime();

void BM_CoalesceReply(benchmark::State& state) {
  const std::string piece(100, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    Buffer buffer;
    FillReply(buffer, piece);
    state.ResumeTiming();
    buffer.Coalesce();
    benchmark::DoNotOptimize(buffer.SegmentCount());
  }
  state.SetBytesProcessed(state.iterations() * kTexts * 100);
}
BENCHMARK(BM_CoalesceReply);

}  // namespace
