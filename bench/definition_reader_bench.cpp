#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "null_log.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

// The master pass of the definition reader over a generated history.dad:
// every document element of the text in turn, as the loader hands them over.
// Each array is found by its parent's rescan of the whole document element,
// so the time per array shows whether that search grows with the arrays of a
// type.

namespace {

using bench_support::NullLog;

constexpr int kFieldsPerArray = 15;

// A type of `arrays` arrays: a root and a balanced binary tree below it, each
// array with its keys and ordinary fields up to kFieldsPerArray fields.
void AppendType(std::string& text, int type, int arrays, int& next_field_id) {
  std::string stem(1, 't');
  stem.append(std::to_string(type));
  text.append("<document name=\"").append(stem).append("\" short=\"").append(stem).append("\">\n");
  for (int array = 1; array <= arrays; ++array) {
    std::string table = stem;
    table.append("_a").append(std::to_string(array));
    text.append("<array id=\"").append(std::to_string(array)).append("\" table=\"").append(table);
    text.append("\" basic=\"true\"");
    if (array == 1) {
      text.append(" distance=\"0\"");
    } else {
      text.append(" previous=\"").append(std::to_string(array / 2)).append("\"");
    }
    text.append(">\n");
    int fields = 0;
    if (array == 1) {
      text.append("<field name=\"pdk\" d-type=\"num-key\"/>\n");
      fields = 1;
    } else {
      text.append("<field name=\"psk\" x-source=\"/").append(stem).append("/").append(table);
      text.append("\" d-type=\"num-key\"/>\n");
      text.append("<field name=\"tak\" d-type=\"num-key\"/>\n<field name=\"tdk\" d-type=\"num-key\"/>\n");
      fields = 3;
    }
    for (; fields < kFieldsPerArray; ++fields) {
      const std::string id = std::to_string(next_field_id++);
      text.append("<field xds-id=\"").append(id).append("\" name=\"f").append(id).append("\" x-source=\"/");
      text.append(stem).append("/").append(table).append("/f").append(id);
      text.append("\" d-type=\"varc(40)\" nullable=\"true\"/>\n");
    }
    text.append("</array>\n");
  }
  text.append("</document>\n");
}

std::string MasterText(int types, int arrays) {
  std::string text = "<dad version=\"01-00-00\">\n";
  int next_field_id = 100;
  for (int type = 0; type < types; ++type) AppendType(text, type, arrays, next_field_id);
  text += "</dad>\n";
  return text;
}

void BM_ParseMasterDefinition(benchmark::State& state) {
  const int types = static_cast<int>(state.range(0));
  const int arrays = static_cast<int>(state.range(1));
  const std::string text = MasterText(types, arrays);
  NullLog log;
  const vantorel::ServerSettings settings(
      vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false});
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  for (auto _ : state) {
    state.PauseTiming();
    auto context = std::make_unique<vantorel::DefinitionContext>(settings, log);
    context->set_role_count(1);
    state.ResumeTiming();
    char* cursor = buffer.data();
    while (char* start = std::strstr(cursor, "<document ")) {
      char* end = std::strstr(start, "</document>");
      if (!context->ParseDocumentType(log, start, end, true, 1)) {
        state.SkipWithError("the generated definition did not load");
        break;
      }
      cursor = end + std::strlen("</document>");
    }
    state.PauseTiming();
    if (context->document_types().size() != static_cast<std::size_t>(types)) {
      state.SkipWithError("types missing");
    }
    context.reset();
    state.ResumeTiming();
  }
  state.counters["ms_per_pass"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-3,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["us_per_type"] = benchmark::Counter(static_cast<double>(state.iterations()) * types * 1e-6,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["us_per_array"] = benchmark::Counter(static_cast<double>(state.iterations()) * types * arrays * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 200 types of 20 arrays of 15 fields; beside it fewer and more arrays per
// type with the same fields per array, to show the growth per array.
// A smoke run parses two types of each shape, with fewer arrays: the rescans
// make the largest shape take seconds under the sanitizers even so.
const int kTypes = bench_support::Sized(200, 2);
BENCHMARK(BM_ParseMasterDefinition)
    ->Args({kTypes, bench_support::Sized(20, 5)})
    ->Args({kTypes, bench_support::Sized(5, 2)})
    ->Args({kTypes, bench_support::Sized(80, 10)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
