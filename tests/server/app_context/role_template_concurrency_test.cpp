// Threads that ask for one cold pseudo-document stylesheet at once load it
// once, none waiting for another's upgrade, and transform side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "actions/transform_services.h"
#include "app_context_fixture.h"
#include "file_open_counter.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "server/app_context/app_context.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Eight threads ask one context for the same stylesheet ten times each and transform their own
// small document with it. The stylesheet lies on disk in a temporary web root, which the host
// passes to the context, and a counter watches the file for opens. After the join, one open is
// expected for all 80 requests, and each thread's output must carry its own number.
class RoleTemplateWebRoot final : public AppContextHost {
 public:
  void AddTrimmedBytes(uint64_t /*bytes*/) override {}
  std::u16string_view WebRoot() const override { return web_root; }
  std::u16string_view SharedTransformsFolder() const override { return {}; }
  // WebRoot() returns a view of this string, so the test sets it before the context is built and
  // leaves it alone afterwards.
  std::u16string web_root;
};

TEST(RoleTemplateConcurrency, EightThreadsOnAColdEntryLoadItOnce) {
  const test_support::TemporaryDirectory web;
  // The folder is the role number padded to seven digits, then the name: role 3 and "p" in the
  // request below give roles/R0000003/p.
  std::filesystem::create_directories(web / "roles/R0000003/p");
  const std::string file = web.Write("roles/R0000003/p/load-pseudo.xsl",
                                     "<xsl:stylesheet version='1.0' xmlns:xsl='http://www.w3.org/1999/XSL/Transform'>"
                                     "<xsl:output omit-xml-declaration='yes'/>"
                                     "<xsl:template match='/d'><n><xsl:value-of select='@n'/></n></xsl:template>"
                                     "</xsl:stylesheet>");
  test_support::NotingLog log;
  ServerSettings settings(SettingsSource{&log, "/nonexistent-vantorel-test/", "absent", false});
  RoleTemplateWebRoot host;
  host.web_root = NSquemot::ToUtf16(web.path() + "/");
  AppContext context(settings, log, &host);
  TransformServices& services = context;
  // Created after the file is written and before the first request, so the count covers the loads
  // alone.
  test_support::FileOpenCounter opens(file);
  ASSERT_TRUE(opens.watching());
  constexpr int kThreads = 8;
  // Sized up front, and each thread writes only its own element, so the strings need no lock.
  std::vector<std::string> outputs(kThreads);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        RoleTemplateHold hold;
        if (services.GetRoleTemplate(u"p", 3, RoleTemplatePair::kLoad, hold) != RoleTemplateState::kReady) return;
        const std::string input = "<d n='" + std::to_string(i) + "'/>";
        NSquemot::Buffer in = NSquemot::Buffer::BufferOverBytes(input.data(), input.size());
        NSquemot::Buffer out;
        std::string error;
        if (!services.TransformWithRoleTemplate(hold, in, out, error)) return;
        // Emptied each round so that the slot ends with one reply, not ten in a row.
        outputs[i].clear();
        out.MoveToStdString(outputs[i]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(opens.Opens(), 1U) << "one load for all eight";
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(outputs[i], "<n>" + std::to_string(i) + "</n>");
  // Runs after the join, when every thread's hold has gone out of scope.
  context.ClearRoleTemplates();
}

}  // namespace
}  // namespace vantorel
