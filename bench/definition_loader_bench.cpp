#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "definition_set_generator.h"
#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"
#include "support/builtin_documents.h"

// The whole load of a generated definition directory: the built-in
// documents of the tests and 200 types of 20 arrays of 15 fields, three
// roles, each seeing every type in its history and current view. Reports
// the wall time per load and the peak resident size of the process.

namespace {

using bench_support::NullLog;

// A smoke run loads two generated types.
const int kTypes = bench_support::Sized(200, 2);
constexpr int kArrays = 20;
constexpr int kFieldsPerArray = 15;
constexpr int kRoles = 3;

std::string DadText(bool master) {
  std::string text = "<dad version=\"01-00-00\">\n";
  if (master) {
    for (const auto& type : vantorel::test_support::BuiltInDocuments()) {
      text.append(vantorel::test_support::WriteDocument(type)).append("\n");
    }
  }
  // Above the ids of the built-in documents.
  int next_field_id = 10000;
  for (int type = 0; type < kTypes; ++type) {
    bench_support::AppendGeneratedType(text, type, master, next_field_id, {kArrays, kFieldsPerArray});
  }
  return text + "</dad>\n";
}

// Writes the directory below the system's temporary directory; removed at
// the end of the benchmark.
std::filesystem::path WriteDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-loader-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  std::filesystem::path directory(pattern);
  std::ofstream(directory / "existing-roles.xrl") << "<existing-roles highest-role-id=\"" << kRoles << "\"/>\n";
  const std::string master = DadText(true);
  const std::string view = DadText(false);
  for (int role = 1; role <= kRoles; ++role) {
    const std::filesystem::path folder = directory / vantorel::test_support::RoleDirectoryName(role);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "history.dad") << (role == 1 ? master : view);
    std::ofstream(folder / "role.dad") << view;
  }
  return directory;
}

void BM_LoadDefinitionDirectory(benchmark::State& state) {
  const std::filesystem::path directory = WriteDirectory();
  if (directory.empty()) {
    state.SkipWithError("no directory");
    return;
  }
  const std::filesystem::path config = directory / "instance.cfg";
  std::ofstream(config) << "folderversion = 01-00-00\n";
  NullLog log;
  vantorel::ServerSettings settings(vantorel::SettingsSource{&log, directory.string() + "/", "instance", false});
  const std::u16string path = NSquemot::ToUtf16(directory.string());
  for (auto _ : state) {
    auto context = std::make_unique<vantorel::DefinitionContext>(settings, log);
    if (!context->LoadDefinitions(log, path, settings)) {
      state.SkipWithError("the generated definitions did not load");
      break;
    }
    benchmark::DoNotOptimize(context->document_types().size());
    context.reset();
  }
  std::filesystem::remove_all(directory);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadDefinitionDirectory)
    ->Apply(bench_support::OneIterationInSmokeRun)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
