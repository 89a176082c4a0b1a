// Readers hold a template's text while other threads reload it from a file
// that keeps changing and the web server stops: a reader sees one whole
// version of the file, never a freed or half-swapped one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "foundation/text/utf.h"
#include "page_test_files.h"
#include "web/pages/template_pages.h"

namespace vantorel {
namespace {

TEST(TemplatePagesConcurrency, ReadersNeverSeeAFreedText) {
  test_support::TemporaryDirectory root;
  test_support::PageSettings settings;
  settings->webroot = NSquemot::ToUtf16(root.path() + "/");
  settings->authuri = "https://auth.test/";
  NSquemot::RecursiveSpinLock site_lock;
  TemplatePages pages(site_lock, *settings);

  // Two versions of different lengths; each is replaced whole by a rename.
  const std::string versions[2] = {std::string(3000, 'a') + "[LOGINURL]", std::string(70, 'b')};
  const std::string texts[2] = {std::string(3000, 'a') + "https://auth.test/\n", std::string(70, 'b') + "\n"};
  const std::string path = root / "login.htm";
  auto publish = [&](int round) {
    const std::string staged = test_support::WriteAt(root, "staged.htm", versions[round % 2], 1'700'000'000 + round);
    ASSERT_EQ(std::rename(staged.c_str(), path.c_str()), 0);
  };
  publish(0);
  ASSERT_TRUE(pages.LoadLoginPage());

  std::atomic<bool> done{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!done) {
        (void)pages.LoadLoginPage();
        const bool had = pages.ReadText(TemplatePage::kLogin, [&](std::string_view text) {
          EXPECT_TRUE(text == texts[0] || text == texts[1]) << text.size() << " bytes";
          EXPECT_EQ(static_cast<std::size_t>(pages.Length(TemplatePage::kLogin)), text.size());
        });
        if (had) ++reads;
      }
    });
  }
  threads.emplace_back([&] {
    for (int round = 1; round <= 400; ++round) {
      publish(round);
      if (round % 50 == 0) pages.Free();
      std::this_thread::yield();
    }
    done = true;
  });
  for (std::thread& thread : threads) thread.join();
  EXPECT_GT(reads.load(), 0);
  ASSERT_TRUE(pages.LoadLoginPage());
  EXPECT_EQ(pages.Time(TemplatePage::kLogin), 1'700'000'000 + 400);
}

}  // namespace
}  // namespace vantorel
