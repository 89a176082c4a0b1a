/*
 * Measures how fast XML escaping and percent-encoding handle one in-memory text. Each timed round
 * calls the encoder twice, first with a null output to get the needed length and then into a
 * buffer. That buffer is sized once before the loop, which suffices because the input never
 * changes.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/encoding/percent_encoding.h"
#include "foundation/encoding/xml_escape.h"

namespace {

// 64 KB of Czech mail-like text with markup, quotes and an occasional CR.
std::string SampleText() {
  const std::string line =
      "<p class=\"note\">P\xC5\x99\xC3\xADli\xC5\xA1 \xC5\xBElu\xC5\xA5ou\xC4\x8Dk\xC3\xBD k\xC5\xAF\xC5\x88 & "
      "'\xC3\xBAp\xC4\x9Bl' \xC4\x8F\xC3\xA1"
      "belsk\xC3\xA9 \xC3\xB3"
      "dy</p>\r\n";
  std::string text;
  while (text.size() < 65536) text += line;
  // The loop can overshoot by part of a line; the cut makes the input exactly 65536 bytes.
  text.resize(65536);
  return text;
}

void BM_XmlEscapeTo(benchmark::State& state) {
  const std::string text = SampleText();
  const auto length = static_cast<int64_t>(text.size());
  std::string out(static_cast<size_t>(NSquemot::XmlEscapeTo(text.data(), length, nullptr, true)), '\0');
  for (auto _ : state) {
    const int64_t needed = NSquemot::XmlEscapeTo(text.data(), length, nullptr, true);
    // Adding needed keeps the sizing call's result in use, so the compiler cannot discard it.
    benchmark::DoNotOptimize(NSquemot::XmlEscapeTo(text.data(), length, out.data(), true) + needed);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_XmlEscapeTo);

void BM_UrlEncodeTo(benchmark::State& state) {
  const std::string text = SampleText();
  const auto length = static_cast<int64_t>(text.size());
  const char* kept = NSquemot::kUrlUnreservedSet;
  std::string out(static_cast<size_t>(NSquemot::UrlEncodeTo(text.data(), nullptr, length, kept)), '\0');
  for (auto _ : state) {
    const int64_t needed = NSquemot::UrlEncodeTo(text.data(), nullptr, length, kept);
    benchmark::DoNotOptimize(NSquemot::UrlEncodeTo(text.data(), out.data(), length, kept) + needed);
    benchmark::ClobberMemory();
  }
  // Throughput counts input bytes, not the longer encoded output.
  state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_UrlEncodeTo);

}  // namespace
