#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "definition_set_generator.h"
#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

// Validation of a large definition set: the canonical folder (users
// register, built-in types, customers and invoices, three roles) with 200
// generated types of 20 arrays of 15 fields added to every role's files.
// Each iteration loads a fresh context untimed and times
// ValidateDocumentTypes alone.

namespace {

using bench_support::NullLog;

// A smoke run validates two generated types.
const int kTypes = bench_support::Sized(200, 2);
constexpr int kArrays = 20;
constexpr int kFieldsPerArray = 15;

// A copy of the canonical folder with the generated types, below the
// system's temporary directory; removed at the end of the benchmark.
std::filesystem::path WriteDirectory() {
  return bench_support::CopyDefinitionsWithGeneratedTypes(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions",
                                                          "vantorel-validation-bench", kTypes,
                                                          {kArrays, kFieldsPerArray});
}

void BM_ValidateDocumentTypes(benchmark::State& state) {
  const std::filesystem::path directory = WriteDirectory();
  if (directory.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  std::ofstream(directory / "instance.cfg") << "folderversion = 2025-01-15\n";
  NullLog log;
  vantorel::ServerSettings settings(vantorel::SettingsSource{&log, directory.string() + "/", "instance", false});
  const std::u16string path = NSquemot::ToUtf16(directory.string());
  std::size_t types = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto context = std::make_unique<vantorel::DefinitionContext>(settings, log);
    const bool loaded = context->LoadDefinitions(log, path, settings);
    state.ResumeTiming();
    if (!loaded || !context->ValidateDocumentTypes(log)) {
      state.SkipWithError("the generated definitions did not load or validate");
      break;
    }
    state.PauseTiming();
    types = context->document_types().size();
    context.reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(directory);
  state.counters["types"] = static_cast<double>(types);
}
BENCHMARK(BM_ValidateDocumentTypes)
    ->Apply(bench_support::OneIterationInSmokeRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
