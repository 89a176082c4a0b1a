#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "definitions/definition_context.h"
#include "foundation/text/utf.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "support/builtin_documents.h"

// The whole load of a generated definition directory: the built-in
// documents of the tests and 200 types of 20 arrays of 15 fields, three
// roles, each seeing every type in its history and current view. Reports
// the wall time per load and the peak resident size of the process.

namespace {

using bench_support::NullLog;

constexpr int kTypes = 200;
constexpr int kArrays = 20;
constexpr int kFieldsPerArray = 15;
constexpr int kRoles = 3;

// A master type (`master`) or one role's view of it: a root and a balanced
// binary tree of arrays, each with its keys and ordinary fields.
void AppendType(std::string& text, int type, bool master, int& next_field_id) {
  const std::string stem = "t" + std::to_string(type);
  text.append("<document name=\"").append(stem).append("\"");
  if (master) text.append(" short=\"").append(stem).append("\"");
  text.append(">\n");
  for (int array = 1; array <= kArrays; ++array) {
    const std::string table = stem + "_a" + std::to_string(array);
    text.append("<array id=\"").append(std::to_string(array)).append("\"");
    if (master) text.append(" table=\"").append(table).append("\" basic=\"true\"");
    text.append(array == 1 ? " distance=\"0\"" : " previous=\"" + std::to_string(array / 2) + "\"").append(">\n");
    int fields = 0;
    if (array == 1) {
      text.append(master ? "<field name=\"pdk\" d-type=\"num-key\"/>\n" : "<field name=\"pdk\"/>\n");
      fields = 1;
    } else if (master) {
      text.append("<field name=\"psk\" x-source=\"/").append(stem).append("/").append(table);
      text.append("\" d-type=\"num-key\"/>\n");
      text.append("<field name=\"tak\" d-type=\"num-key\"/>\n<field name=\"tdk\" d-type=\"num-key\"/>\n");
      fields = 3;
    } else {
      text.append("<field name=\"psk\"/>\n");
      fields = 3;
    }
    for (; fields < kFieldsPerArray; ++fields) {
      const std::string id = std::to_string(next_field_id++);
      text.append("<field xds-id=\"").append(id).append("\" name=\"f").append(id).append("\"");
      if (master) {
        text.append(" x-source=\"/").append(stem).append("/").append(table).append("/f").append(id);
        text.append("\" d-type=\"varc(40)\" nullable=\"true\"");
      }
      text.append("/>\n");
    }
    text.append("</array>\n");
  }
  text.append("</document>\n");
}

std::string DadText(bool master) {
  std::string text = "<dad version=\"01-00-00\">\n";
  if (master) {
    for (const auto& type : vantorel::test_support::BuiltInDocuments()) {
      text.append(vantorel::test_support::WriteDocument(type)).append("\n");
    }
  }
  // Above the ids of the built-in documents.
  int next_field_id = 10000;
  for (int type = 0; type < kTypes; ++type) AppendType(text, type, master, next_field_id);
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
BENCHMARK(BM_LoadDefinitionDirectory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
