// The transformation side of one call of a two-substep JSON service: the
// input template over the decoded envelope, the send substep's template over
// the call's document, the final template over the call's document and the
// actions' reply, each taken from the stylesheet cache (its file's time
// checked) and run through a processor inside the cache's gate. From one
// thread and from more threads than processors: the second shows what the
// gate keeps from queueing on the XML libraries' process-wide lock.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "services/service_instance.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"

namespace {

constexpr std::string_view kHead =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
    "xmlns:http='http://vantorel.org/actions/http' xmlns:jsn='http://vantorel.org/actions/json' "
    "exclude-result-prefixes='http jsn'><xsl:output method='xml' omit-xml-declaration='yes'/>"
    "<xsl:template match='/'>";
constexpr std::string_view kTail = "</xsl:template></xsl:stylesheet>";

constexpr std::string_view kInputBody =
    "<call><xsl:for-each select='/http:root/jsn:root/*'><xsl:attribute name='{name()}'>"
    "<xsl:value-of select='.'/></xsl:attribute></xsl:for-each><json/></call>";
constexpr std::string_view kSendBody = "<request><uuid version='5' string='{/input/call/@a}'/></request>";
constexpr std::string_view kFinalBody =
    "<jsn:root type='object'><a type='number'><xsl:value-of select='/input/call/@a'/></a>"
    "<id type='string'><xsl:value-of select='/input/response/uuid/value/@uuid'/></id></jsn:root>";

constexpr std::string_view kEnvelope =
    "<http:root xmlns:http='http://vantorel.org/actions/http'><jsn:root "
    "xmlns:jsn='http://vantorel.org/actions/json' type='object'><a type='number'>1</a></jsn:root></http:root>";
constexpr std::string_view kReply =
    "<response><uuid><value uuid='06D6F2C4-49F5-5A4B-AF6B-7C8D0C2A6F11'/></uuid></response>";

// A web root holding the service's three stylesheets, removed at exit.
class ServiceWebRoot final : public vantorel::ServiceInstance {
 public:
  ServiceWebRoot() {
    char pattern[] = "/tmp/vantorel-xslt-call-bench-XXXXXX";
    folder_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    root_ = NSquemot::ToUtf16(folder_ + "/");
    for (const auto& [name, body] :
         {std::pair{"extract.xsl", kInputBody}, std::pair{"send.xsl", kSendBody}, std::pair{"final.xsl", kFinalBody}}) {
      std::ofstream(folder_ + "/" + name) << kHead << body << kTail;
    }
  }
  ~ServiceWebRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ServiceWebRoot(const ServiceWebRoot&) = delete;
  ServiceWebRoot& operator=(const ServiceWebRoot&) = delete;

  std::u16string_view WebRoot() const override { return root_; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  std::u16string Path(const char* name) const { return NSquemot::ToUtf16(folder_ + "/" + name); }

 private:
  std::string folder_;
  std::u16string root_;
};

ServiceWebRoot& Web() {
  static ServiceWebRoot web;
  return web;
}

vantorel::XsltTemplateCache& Cache() {
  static vantorel::XsltTemplateCache cache(Web(), 7200);
  return cache;
}

// One stylesheet of the cache over `input`; the output's text, empty when it failed.
std::string Run(const std::u16string& path, std::string_view input) {
  vantorel::XsltProcessor processor;
  const vantorel::XsltProcessorGuard guard(processor);
  if (!processor.Create(Cache().Get(path))) return {};
  NSquemot::Buffer in = NSquemot::Buffer::BufferOverBytes(input.data(), input.size());
  NSquemot::Buffer out;
  if (!processor.Transform(in, out, true)) return {};
  std::string text;
  out.MoveToStdString(text);
  return text;
}

void BM_ServiceCallTransforms(benchmark::State& state) {
  const std::u16string extract = Web().Path("extract.xsl");
  const std::u16string send = Web().Path("send.xsl");
  const std::u16string final = Web().Path("final.xsl");
  for (auto _ : state) {
    const std::string call = Run(extract, kEnvelope);
    const std::string request = Run(send, "<input>" + call + "</input>");
    const std::string answer = Run(final, "<input>" + call + std::string(kReply) + "</input>");
    if (request.empty() || answer.empty()) {
      state.SkipWithError("a transformation failed");
      return;
    }
    benchmark::DoNotOptimize(answer.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ServiceCallTransforms)->Unit(benchmark::kMicrosecond)->UseRealTime()->ThreadRange(1, 32);

}  // namespace

BENCHMARK_MAIN();
