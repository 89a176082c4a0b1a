#include <benchmark/benchmark.h>

#include <string>

#include "foundation/encoding/json_escape.h"

namespace {

// 64 KB of text: mostly plain UTF-8 with a quote, a tag or a line break now
// and then, as values in replies carry them.
std::string SampleText() {
  const std::string line =
      "P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 "
      "\"https://auth.example/a?x=1&y=2\" <b>\xC3\xBAp\xC4\x9Bl</b>\r\n";
  std::string text;
  while (text.size() < 65536) text += line;
  text.resize(65536);
  return text;
}

void BM_AppendJsonEscaped(benchmark::State& state) {
  const std::string text = SampleText();
  std::string out;
  out.reserve(text.size() * 2);
  for (auto _ : state) {
    out.clear();
    NSquemot::AppendJsonEscaped(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_AppendJsonEscaped);

}  // namespace
