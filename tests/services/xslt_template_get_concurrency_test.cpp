// Threads that ask the stylesheet cache for one path at once share one
// compiled stylesheet, compiled once, and run it side by side.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "file_open_counter.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "service_test_support.h"
#include "services/xslt_processor.h"
#include "services/xslt_template_cache.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(XsltTemplateGetConcurrency, EightThreadsOnAColdPathCompileItOnceAndShareIt) {
  const test_support::TemporaryDirectory web;
  const std::string file =
      web.Write("s.xsl",
                "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                "<xsl:output omit-xml-declaration='yes'/><xsl:param name='n'/>"
                "<xsl:template match='/'><r n='{$n}'><xsl:value-of select='count(//i)'/></r></xsl:template>"
                "</xsl:stylesheet>");
  TestServiceInstance instance;
  instance.web_root = NSquemot::ToUtf16(web.path() + "/");
  XsltTemplateCache cache(instance, 7200);
  // Made after the file is written, so that write does not count among the opens.
  test_support::FileOpenCounter opens(file);
  ASSERT_TRUE(opens.watching());
  constexpr int kThreads = 8;
  // Sized up front and never resized while the threads run; each thread writes only its own index,
  // so no lock is needed.
  std::vector<XsltTemplateEntry*> entries(kThreads);
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      XsltProcessor processor;
      const XsltProcessorGuard guard(processor);
      entries[i] = cache.Get(NSquemot::ToUtf16(file));
      // A thread that gives up here or in a round leaves its output empty or stale at worst, and
      // the joined test compares what it left.
      if (!processor.Create(entries[i])) return;
      const std::string n = std::to_string(i);
      (void)processor.SetParameter("n", n);
      // The input and the parameter differ per thread while the count stays 2, so mixed-up runs
      // show. Thread 3 transforms <d>xxx<i/><i/></d> with n set to 3 and must get <r n="3">2</r>.
      const std::string input = "<d>" + std::string(static_cast<std::size_t>(i), 'x') + "<i/><i/></d>";
      for (int round = 0; round < 20; ++round) {
        NSquemot::Buffer in = NSquemot::Buffer::BufferOverBytes(input.data(), input.size());
        NSquemot::Buffer out;
        if (!processor.Transform(in, out, false)) return;
        // Each round starts from an empty string, so after 20 rounds only the last output is left
        // to compare.
        outputs[i].clear();
        out.MoveToStdString(outputs[i]);
      }
    });
  }
  // Both vectors and the open count are read only after every thread has ended.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(opens.Opens(), 1U) << "one compile for all eight";
  EXPECT_EQ(cache.EntryCount(), 1U);
  for (int i = 0; i < kThreads; ++i) {
    // Compares addresses, not contents: all threads must have been given the very same entry.
    EXPECT_EQ(entries[i], entries[0]);
    EXPECT_EQ(outputs[i], "<r n=\"" + std::to_string(i) + "\">2</r>");
  }
}

}  // namespace
}  // namespace vantorel
