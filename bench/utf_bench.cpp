/*
 * Measures how fast AppendUtf8 turns a long Czech UTF-16 text, ASCII mixed with two-byte letters,
 * into UTF-8 in a string cleared for each turn.
 */
#include <benchmark/benchmark.h>

#include "foundation/text/utf.h"

static void BM_Utf16ToUtf8Czech(benchmark::State& state) {
  std::u16string text;
  for (int i = 0; i < 4096; ++i) text += u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD k\u016F\u0148 ";
  std::string out;
  for (auto _ : state) {
    out.clear();
    NSquemot::AppendUtf8(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()) * 2);
}
BENCHMARK(BM_Utf16ToUtf8Czech);
