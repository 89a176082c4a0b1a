// A stylesheet taken from the cache (its file's time checked) against the
// same stylesheet loaded and compiled anew: the reason there is a cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/text/utf.h"
#include "services/service_instance.h"
#include "services/xslt_template_cache.h"

namespace {

// A web root with one stylesheet of a service's size, removed at exit.
class BenchWebRoot final : public vantorel::ServiceInstance {
 public:
  BenchWebRoot() {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vantorel-xslt-bench-XXXXXX";
    folder_ = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    root_ = NSquemot::ToUtf16(folder_ + "/");
    std::string text =
        "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
        "<xsl:param name='role'/><xsl:param name='user'/>";
    // Forty templates, item0 to item39, give the compiler a realistic amount of work.
    for (int i = 0; i < 40; ++i) {
      const std::string n = std::to_string(i);
      text.append("<xsl:template match='item").append(n).append("'><row id='{@id}' n='").append(n);
      text.append("'><xsl:value-of select='concat(@a, \"-\", @b)'/><xsl:apply-templates/></row></xsl:template>");
    }
    text += "</xsl:stylesheet>";
    // The temporary stream is closed at the end of the statement, so the whole file is written
    // before the cache reads it.
    std::ofstream(folder_ + "/service.xsl") << text;
    path_ = NSquemot::ToUtf16(folder_ + "/service.xsl");
  }
  ~BenchWebRoot() {
    // With an error code remove_all reports a failure instead of throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  // A copy would remove the same folder a second time.
  BenchWebRoot(const BenchWebRoot&) = delete;
  BenchWebRoot& operator=(const BenchWebRoot&) = delete;

  std::u16string_view WebRoot() const override { return root_; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  const std::u16string& path() const { return path_; }

 private:
  std::string folder_;
  std::u16string root_;
  std::u16string path_;
};

void BM_XsltTemplateHit(benchmark::State& state) {
  // Declared before the cache, which is built over it, and so destroyed after it.
  BenchWebRoot web;
  vantorel::XsltTemplateCache cache(web, 7200);
  for (auto _ : state) {
    // The first turn loads and compiles the stylesheet; the later ones find it in the cache.
    vantorel::XsltTemplateEntry* entry = cache.Get(web.path());
    if (entry == nullptr) {
      state.SkipWithError("the stylesheet did not load");
      return;
    }
    // Get returns the entry locked for reading, so each turn has to release it.
    entry->UnlockRead();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XsltTemplateHit);

void BM_XsltTemplateMiss(benchmark::State& state) {
  BenchWebRoot web;
  vantorel::XsltTemplateCache cache(web, 7200);
  for (auto _ : state) {
    vantorel::XsltTemplateEntry* entry = cache.Get(web.path());
    if (entry == nullptr) {
      state.SkipWithError("the stylesheet did not load");
      return;
    }
    // Released before Remove, which takes the entry out so that the next Get compiles again; the
    // removal is part of the measured time.
    entry->UnlockRead();
    (void)cache.Remove(web.path());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_XsltTemplateMiss);

}  // namespace

BENCHMARK_MAIN();
