#pragma once
// Stylesheet fixtures of the XSLT tests: a temporary web root with its
// cache, a log that keeps its lines and one run of a cached stylesheet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "foundation/log/general_log.h"
#include "foundation/text/utf.h"
#include "service_test_support.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "temporary_directory.h"

namespace vantorel {

inline constexpr char kOpen[] =
    "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform' "
    "xmlns:exsl='http://exslt.org/common' xmlns:msxsl='urn:schemas-microsoft-com:xslt' "
    "extension-element-prefixes='exsl'>"
    "<xsl:output omit-xml-declaration='yes'/>";
inline constexpr char kClose[] = "</xsl:stylesheet>";

inline std::string Stylesheet(const std::string& body) { return kOpen + body + kClose; }

class XsltLayerLog final : public NSquemot::GeneralLog {
 public:
  uint32_t LogText(uint32_t id, const char* text) override {
    lines.push_back(std::to_string(id) + " " + (text != nullptr ? text : ""));
    return 0;
  }
  uint32_t Flush() override { return 0; }
  size_t PendingCount() override { return 0; }
  std::vector<std::string> lines;
};

// A web root with its cache.
struct XsltWorld {
  XsltWorld() { instance.web_root = NSquemot::ToUtf16(web.path() + "/"); }
  std::u16string Path(const std::string& name) const { return NSquemot::ToUtf16(web / name); }
  std::string Write(const std::string& name, const std::string& text) const { return web.Write(name, text); }

  test_support::TemporaryDirectory web;
  TestServiceInstance instance;
  XsltTemplateCache cache{instance, 7200};
};

struct RunOutcome {
  bool ok = false;
  std::string text;    // the output, or the processor's message on failure
  std::string engine;  // what the engine reported
};

inline RunOutcome RunXslt(XsltTemplateCache& cache, const std::u16string& path, const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& parameters = {},
                          NSquemot::GeneralLog* log = nullptr) {
  XsltProcessor processor(log);
  const XsltProcessorGuard guard(processor);
  RunOutcome outcome;
  if (!processor.Create(cache.Get(path, log))) {
    outcome.text = std::string(processor.message());
    return outcome;
  }
  for (const auto& [name, value] : parameters) EXPECT_TRUE(processor.SetParameter(name, value));
  NSquemot::Buffer in = NSquemot::Buffer::BufferOverBytes(input.data(), input.size());
  NSquemot::Buffer out;
  outcome.ok = processor.Transform(in, out, true);
  out.MoveToStdString(outcome.text);
  if (!outcome.ok) outcome.text = std::string(processor.message());
  outcome.engine = processor.engine_error();
  return outcome;
}

// Moves the file's last-write time on, as an edit a second later would.
inline void TouchLater(const std::string& path, int seconds) {
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace vantorel
