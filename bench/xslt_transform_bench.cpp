// One transformation of a 1 MB input of 20 000 rows by a stylesheet with a
// for-each, attribute value templates and arithmetic: the cached entry
// taken (its file's time checked), the input parsed from a Buffer, the
// stylesheet run and its output written as UTF-8 into a Buffer. The two
// files stay in $VANTOREL_XSLT_BENCH_FILES when it is set, so that
// xsltproc --timing can run on the very same ones.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "services/service_instance.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"

namespace {

constexpr char kRowsStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\n"
    "<xsl:output method=\"xml\" encoding=\"UTF-8\"/>\n"
    "<xsl:template match=\"/\">\n"
    "<table><xsl:for-each select=\"rows/row\">\n"
    "<tr id=\"r{@id}\" class=\"{@group}\" total=\"{@qty * @price}\"><td><xsl:value-of select=\"@name\"/></td>"
    "<td><xsl:value-of select=\"@qty * @price + @id mod 7\"/></td></tr>\n"
    "</xsl:for-each></table>\n"
    "</xsl:template></xsl:stylesheet>\n";

std::string RowsDocument() {
  std::string text = "<rows>\n";
  char row[160];
  for (int i = 0; i < 20000; ++i) {
    const int length = std::snprintf(row, sizeof(row), "<row id=\"%d\" qty=\"%d\" price=\"%d.%d\" group=\"g%d\"/>\n", i,
                                     i % 17 + 1, (i * 7) % 1000, i % 10, i % 40);
    text.append(row, static_cast<std::size_t>(length));
  }
  text += "</rows>\n";
  return text;
}

// The folder of the two files; a temporary one is removed at exit.
class RowsFiles final : public vantorel::ServiceInstance {
 public:
  RowsFiles() {
    const char* given = std::getenv("VANTOREL_XSLT_BENCH_FILES");
    if (given != nullptr && *given != '\0') {
      folder_ = given;
      std::filesystem::create_directories(folder_);
    } else {
      char pattern[] = "/tmp/vantorel-xslt-rows-XXXXXX";
      folder_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
      temporary_ = true;
    }
    root_ = NSquemot::ToUtf16(folder_ + "/");
    std::ofstream(folder_ + "/rows.xsl") << kRowsStylesheet;
    input_ = RowsDocument();
    std::ofstream(folder_ + "/rows.xml") << input_;
    path_ = NSquemot::ToUtf16(folder_ + "/rows.xsl");
  }
  ~RowsFiles() {
    if (!temporary_) return;
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  RowsFiles(const RowsFiles&) = delete;
  RowsFiles& operator=(const RowsFiles&) = delete;

  std::u16string_view WebRoot() const override { return root_; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  const std::u16string& path() const { return path_; }
  const std::string& input() const { return input_; }

 private:
  std::string folder_;
  bool temporary_ = false;
  std::u16string root_;
  std::u16string path_;
  std::string input_;
};

void BM_XsltTransformRows(benchmark::State& state) {
  RowsFiles files;
  vantorel::XsltTemplateCache cache(files, 7200);
  uint64_t written = 0;
  for (auto _ : state) {
    vantorel::XsltProcessor processor;
    const vantorel::XsltProcessorGuard guard(processor);
    if (!processor.Create(cache.Get(files.path()))) {
      state.SkipWithError("the stylesheet did not load");
      return;
    }
    NSquemot::Buffer input = NSquemot::Buffer::BufferOverBytes(files.input().data(), files.input().size());
    NSquemot::Buffer output;
    if (!processor.Transform(input, output, true)) {
      state.SkipWithError("the transformation failed");
      return;
    }
    written = output.Available();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * files.input().size()));
  state.counters["output_bytes"] = static_cast<double>(written);
}
BENCHMARK(BM_XsltTransformRows)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
