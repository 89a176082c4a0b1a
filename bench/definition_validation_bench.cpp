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

// Validation of a large definition set: the canonical folder (users
// register, built-in types, customers and invoices, three roles) with 200
// generated types of 20 arrays of 15 fields added to every role's files.
// Each iteration loads a fresh context untimed and times
// ValidateDocumentTypes alone.

namespace {

using bench_support::NullLog;

constexpr int kTypes = 200;
constexpr int kArrays = 20;
constexpr int kFieldsPerArray = 15;
// Above every id of the canonical folder.
constexpr int kFirstFieldId = 10000;
constexpr std::uint32_t kFirstNodeId = 100000;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Puts the generated types in front of the closing "</dad>" of one file.
void AddGeneratedTypes(const std::filesystem::path& file, bool master) {
  std::string generated;
  int next_field_id = kFirstFieldId;
  for (int type = 0; type < kTypes; ++type) {
    const bench_support::GeneratedTypeShape shape{kArrays, kFieldsPerArray,
                                                  kFirstNodeId + static_cast<std::uint32_t>(type) * 100};
    bench_support::AppendGeneratedType(generated, type, master, next_field_id, shape);
  }
  std::string text = ReadText(file);
  text.insert(text.rfind("</dad>"), generated);
  std::ofstream(file) << text;
}

// A copy of the canonical folder with the generated types, below the
// system's temporary directory; removed at the end of the benchmark.
std::filesystem::path WriteDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-validation-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::filesystem::path directory(pattern);
  std::filesystem::copy(std::string(VANTOREL_SOURCE_DIR) + "/data/definitions", directory,
                        std::filesystem::copy_options::recursive);
  for (const char* role : {"R0000001", "R0000002", "R0000003"}) {
    AddGeneratedTypes(directory / role / "history.dad", role == std::string("R0000001"));
    AddGeneratedTypes(directory / role / "role.dad", false);
  }
  return directory;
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
BENCHMARK(BM_ValidateDocumentTypes)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
