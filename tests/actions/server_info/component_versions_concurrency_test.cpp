// Readers of the component versions while another request refreshes them:
// every reader sees one whole set, and the refresh gets through.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "actions/server_info/component_versions.h"
#include "foundation/buffer/buffer.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

TEST(ComponentVersionsConcurrency, ReadersSeeWholeSetsWhileOneRefreshes) {
  const test_support::TemporaryDirectory root;
  std::filesystem::create_directories(root / "varnik/xslt");
  (void)root.Write("fus.xcf", "<x name=\"intranet\" version=\"1\"/>");
  (void)root.Write("varnik/fus.xcf", "<x name=\"varnik\" version=\"2\"/>");
  (void)root.Write("varnik/xslt/fus.xcf", "<x name=\"application\" version=\"3\"/>");
  const std::u16string webroot = NSquemot::ToUtf16(root.path() + "/");
  ComponentVersionCache cache([] { return int64_t{100}; });
  const auto versions = [&](bool refresh) {
    NSquemot::Buffer reply;
    cache.AppendVersions(reply, webroot, refresh);
    std::string text;
    reply.MoveToStdString(text);
    return text;
  };
  const std::string whole = " intranet=\"1\" varnik=\"2\" application=\"3\"";
  ASSERT_EQ(versions(false), whole);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::vector<std::thread> readers;
  readers.reserve(8);
  for (int i = 0; i < 8; ++i) {
    readers.emplace_back([&] {
      while (!done.load()) {
        if (versions(false) != whole) torn.fetch_add(1);
        reads.fetch_add(1);
      }
    });
  }
  // On a busy machine the refreshes could all be over before a reader ran.
  while (reads.load() < 8) std::this_thread::yield();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(versions(true), whole);
  done.store(true);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(cache.reads(), 51U);
}

}  // namespace
}  // namespace vantorel
