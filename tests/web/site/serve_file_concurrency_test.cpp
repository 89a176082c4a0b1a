// Several workers answer the same cached files at once, each for another
// coding, while the cache is cleared under them: every answer carries the
// whole file, and the compressed forms kept beside a file are never read
// half-made or after they were freed.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "file_site.h"

namespace vantorel {
namespace {

using test_support::Answer;
using test_support::FileSite;
using test_support::Inflate;
using test_support::Pattern;

// Clears the page cache over and over until every worker has ended.
void JoinWhileTheCacheIsCleared(FileSite& site, std::vector<std::thread>& workers) {
  std::atomic<bool> done{false};
  std::thread clearer([&] {
    while (!done.load()) {
      site.world.web->ClearPageCache();
      std::this_thread::yield();
    }
  });
  for (std::thread& worker : workers) worker.join();
  done.store(true);
  clearer.join();
}

TEST(ServeFileConcurrency, WorkersShareTheCompressedFormsOfACachedFile) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string contents[] = {Pattern(5000), Pattern(70000)};
  site.Put("a.txt", contents[0]);
  site.Put("b.txt", contents[1]);
  struct Coding {
    uint8_t accepted;
    int window_bits;  // 0: not compressed
  };
  const Coding codings[] = {{kCodingGzip, 31}, {kCodingDeflate, 15}, {kCodingRawDeflate, -15}, {kCodingNone, 0}};
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  workers.reserve(4);
  for (int worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&, worker] {
      const Coding coding = codings[worker];
      for (int round = 0; round < 150; ++round) {
        const int file = round % 2;
        const Answer answer = site.Get({.path = file == 0 ? u"a.txt" : u"b.txt", .accepted_coding = coding.accepted});
        const std::string body = coding.window_bits == 0 ? answer.body : Inflate(answer.body, coding.window_bits);
        if (!answer.served || answer.status != 200 || body != contents[file]) wrong.fetch_add(1);
      }
    });
  }
  JoinWhileTheCacheIsCleared(site, workers);
  EXPECT_EQ(wrong.load(), 0);
}

// Workers asking for one coding of a file just put in the cache each make a
// compressed form and keep it in the same slot: a form must outlive a newer
// one taking its place for as long as a worker still writes it.
TEST(ServeFileConcurrency, AFormReplacedInItsSlotLivesUntilItsAnswerIsWritten) {
  FileSite site;
  ASSERT_TRUE(site.ok);
  const std::string content = Pattern(70000);
  site.Put("a.txt", content);
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  workers.reserve(6);
  for (int worker = 0; worker < 6; ++worker) {
    workers.emplace_back([&] {
      for (int round = 0; round < 150; ++round) {
        const Answer answer = site.Get({.path = u"a.txt", .accepted_coding = kCodingGzip});
        if (!answer.served || answer.status != 200 || Inflate(answer.body, 31) != content) wrong.fetch_add(1);
      }
    });
  }
  JoinWhileTheCacheIsCleared(site, workers);
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vantorel
