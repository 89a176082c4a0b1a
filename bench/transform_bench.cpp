// One perform-transform step over a 100 KB document through the transform
// action (the application context's stylesheet cache, one request through
// the dispatcher), against the same compiled stylesheet applied by libxslt
// directly to the same bytes: parse, apply, serialise.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>
#include <stdlib.h>

#include <QDomDocument>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "actions/action_dispatcher.h"
#include "database/logon/logon_database.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "server/app_context/app_context_host.h"
#include "server_core/settings/server_settings.h"
#include "smoke.h"

namespace {

// Accepts each entry and drops it, so the log adds no output to the timed runs.
class TransformBenchLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t /*id*/, const char* /*text*/) override { return 0; }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
};

// The instance side of the context: the web root the stylesheets live in.
class BenchWebRootHost final : public vantorel::AppContextHost {
 public:
  explicit BenchWebRootHost(std::u16string root) : root_(std::move(root)) {}
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  // A view into root_, valid only as long as this host lives.
  std::u16string_view WebRoot() const override { return root_; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }

 private:
  std::u16string root_;
};

// A row with id 1, name Polozka cislo 1 and amount 37 becomes an item with id 1 and the text
// Polozka cislo 1:37. The XML declaration is left out, and the check of the first reply expects
// the list element right after the transform tag.
constexpr char kListStylesheet[] =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
    "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
    "<xsl:template match=\"/\"><list><xsl:for-each select=\"rows/row\"><item id=\"{@id}\">"
    "<xsl:value-of select=\"name\"/>:<xsl:value-of select=\"amount\"/></item></xsl:for-each></list>"
    "</xsl:template></xsl:stylesheet>";

// Rows until the document holds `bytes` bytes.
std::string RowsDocument(std::size_t bytes) {
  std::string text = "<rows>";
  // The 7 is the length of the closing rows tag. The last row may carry the text past the limit,
  // by less than one row; a limit of 13 or less gives no rows at all.
  for (int i = 0; text.size() + 7 < bytes; ++i) {
    // Amounts stay within 0 to 999: row 27 gets 999, row 28 gets 1036 % 1000 = 36.
    text += "<row id=\"" + std::to_string(i) + "\"><name>Polozka cislo " + std::to_string(i) + "</name><amount>" +
            std::to_string(i * 37 % 1000) + "</amount></row>";
  }
  return text + "</rows>";
}

// The web root with the stylesheet, removed at the end.
class BenchWebRoot {
 public:
  BenchWebRoot() {
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char pattern[] = "/tmp/vantorel-transform-bench-XXXXXX";
    path_ = ::mkdtemp(pattern) != nullptr ? pattern : "";
    std::ofstream(path_ + "/list.xsl") << kListStylesheet;
  }
  ~BenchWebRoot() {
    // With an error code remove_all does not throw on a failed removal, which in a destructor
    // would end the process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the folder in its destructor while the other object still uses it.
  BenchWebRoot(const BenchWebRoot&) = delete;
  BenchWebRoot& operator=(const BenchWebRoot&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Shared by both benchmarks, so their bytes per second refer to the same document.
const std::size_t kDocumentBytes = bench_support::Sized<std::size_t>(std::size_t{100} * 1024, 2048);

void BM_TransformActionOneStep(benchmark::State& state) {
  BenchWebRoot root;
  TransformBenchLog log;
  vantorel::ServerSettings settings(vantorel::SettingsSource{&log, "/nonexistent-vantorel-bench/", "absent", false});
  // Set by hand before the host is built, which reads the optional's value on the next line.
  settings.webroot = NSquemot::ToUtf16(root.path() + "/");
  BenchWebRootHost host(*settings.webroot);
  vantorel::AppContext context(settings, log, &host);
  const std::string document = RowsDocument(kDocumentBytes);
  QDomDocument request;
  // The document sits inside the input element and is parsed here once, outside the timing; the
  // loop runs the action on the finished DOM. The direct benchmark parses its text in each
  // iteration.
  if (!request.setContent(QString::fromStdString("<request><transform><input>" + document +
                                                 "</input><steps><perform-transform xslt=\"list.xsl\" "
                                                 "stop-on-error=\"true\"/></steps></transform></request>"))) {
    state.SkipWithError("the request does not parse");
    return;
  }
  NSquemot::RequestContext caller(nullptr);
  // All three stay empty, as this request needs no database; the frame gets their addresses, so
  // they are declared before it.
  std::unique_ptr<vantorel::ServerDatabase> main;
  std::unique_ptr<vantorel::LogonDatabase> query;
  std::unique_ptr<vantorel::ServerDatabase> archive;
  NSquemot::Buffer reply;
  vantorel::RequestFrame frame(context, request.documentElement(), reply, caller, &main, &query, &archive, log);
  // The first run compiles the stylesheet into the cache.
  std::string out;
  // rfind with position 0 is a test for the prefix. The move must leave the reply empty, since the
  // first timed run compares its whole length with that of out.
  if (!vantorel::ExecuteActions(frame) || reply.MoveToStdString(out).rfind("<transform type=\"ok\"><list>", 0) != 0) {
    state.SkipWithError(("the transform failed: " + out.substr(0, 300)).c_str());
    return;
  }
  for (auto _ : state) {
    const bool done = vantorel::ExecuteActions(frame);
    // Every run answers the whole reply of the first.
    if (!done || reply.Available() != out.size()) {
      state.SkipWithError("a run answered another reply");
      break;
    }
    // Empties the buffer so that the next comparison sees the length of one reply only.
    reply.Clear();
  }
  // Counts the document alone, without the request elements around it, as the direct benchmark
  // does.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_TransformActionOneStep)->Unit(benchmark::kMicrosecond);

void BM_LibxsltDirect(benchmark::State& state) {
  const std::string document = RowsDocument(kDocumentBytes);
  // The size less one leaves out the terminating null character; NONET keeps the parser from
  // fetching anything over the network.
  xmlDocPtr sheet_document = xmlReadMemory(kListStylesheet, static_cast<int>(sizeof(kListStylesheet) - 1), "list.xsl",
                                           nullptr, XML_PARSE_NONET);
  // On success the stylesheet owns the parsed document, and xsltFreeStylesheet at the end frees
  // both; freeing the document separately would free it twice.
  xsltStylesheetPtr stylesheet = sheet_document != nullptr ? xsltParseStylesheetDoc(sheet_document) : nullptr;
  if (stylesheet == nullptr) {
    state.SkipWithError("the stylesheet does not compile");
    return;
  }
  for (auto _ : state) {
    xmlDocPtr input =
        xmlReadMemory(document.data(), static_cast<int>(document.size()), "input.xml", nullptr, XML_PARSE_NONET);
    xmlDocPtr result = xsltApplyStylesheet(stylesheet, input, nullptr);
    // Starts as null because xmlFree below also runs when nothing was serialised.
    xmlChar* text = nullptr;
    int length = 0;
    if (result == nullptr || xsltSaveResultToString(&text, &length, result, stylesheet) != 0) {
      state.SkipWithError("the transformation failed");
    }
    benchmark::DoNotOptimize(length);
    xmlFree(text);
    // The result is a tree separate from the input, so both are freed in each iteration; otherwise
    // memory would grow with the number of runs.
    xmlFreeDoc(result);
    xmlFreeDoc(input);
  }
  xsltFreeStylesheet(stylesheet);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document.size()));
}
BENCHMARK(BM_LibxsltDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
