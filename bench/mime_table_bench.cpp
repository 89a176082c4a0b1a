// FindMimeType as static file answers use it: a hit in the stored case, a hit
// in other capitals, and a miss, over the table the server ships. The threaded
// form shows what the shared type text costs when every worker asks for the
// same type.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "server/instance/mime_table.h"

namespace {

vantorel::MimeTable& ShippedTable() {
  static vantorel::MimeTable table;
  static const bool loaded = table.LoadMimeFile(std::string(VANTOREL_SOURCE_DIR) + "/data/");
  if (!loaded) std::abort();
  return table;
}

void Find(benchmark::State& state, std::u16string_view extension, bool hit) {
  vantorel::MimeTable& table = ShippedTable();
  for (auto _ : state) {
    vantorel::MimeTypeText type = table.FindMimeType(extension);
    benchmark::DoNotOptimize(type);
    if ((type != nullptr) != hit) state.SkipWithError("unexpected answer");
  }
}

void BM_FindMimeTypeHit(benchmark::State& state) { Find(state, u"pdf", true); }
BENCHMARK(BM_FindMimeTypeHit)->Threads(1)->Threads(4);

void BM_FindMimeTypeHitCapitals(benchmark::State& state) { Find(state, u"JPEG", true); }
BENCHMARK(BM_FindMimeTypeHitCapitals);

void BM_FindMimeTypeMiss(benchmark::State& state) { Find(state, u"unknownext", false); }
BENCHMARK(BM_FindMimeTypeMiss)->Threads(1)->Threads(4);

}  // namespace
