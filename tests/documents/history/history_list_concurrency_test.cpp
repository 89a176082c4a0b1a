// Eight threads list the same document at once: the history procedure runs
// once and every reply is the same. While they keep listing, a ninth thread
// files a new version, and the next list shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arrays/array_model.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/history/history_stamp.h"
#include "foundation/buffer/buffer.h"
#include "history_list_loader.h"
#include "local_time_zone.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

// Also the number the start barrier waits for, so it must match the number of threads started.
constexpr int kHistoryListers = 8;
// The exact call text is the key under which the driver finds its scripted rows and counts its
// runs.
constexpr char16_t kConcurrentHistoryCall[] = u"{call ph_orders(?)}";

class HistoryListConcurrency : public test_support::ScriptedDatabaseTest {
 protected:
  HistoryListConcurrency() : loader_(db_) {
    model_.test.context().set_role_count(1);
    DocumentType& type = model_.root->document_type();
    type.rights.Reset(1);
    type.rights.Set(0, kRightHistoryView);
    cache_ = std::make_unique<DocumentCache>(type);
    cache_->set_loader(&loader_);
    const RoutineDescriptor routine = HistoryListRoutine(u"orders");
    // Sized from the routine's own columns, so cells not filled below stay NULL. The list then
    // shows an empty version and no optional attributes.
    std::vector<std::optional<std::u16string>> row(routine.result_sets.front().columns.size());
    row[0] = u"1";
    row[1] = u"2";
    row[2] = u"2026-05-05 05:05:05";
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    driver_.responses[kConcurrentHistoryCall].sets = {
        test_support::FakeResultSet{static_cast<SQLSMALLINT>(row.size()), {row}}};
  }

  // Runs on several threads at once, so the buffer and text are local and no log is passed. A
  // failure comes back as text that matches neither expected list.
  std::string List() {
    NSquemot::Buffer buffer;
    std::string text;
    if (!cache_->AppendHistoryList(nullptr, buffer, nullptr, 7, nullptr, 1)) return "failed";
    buffer.MoveToStdString(text);
    return text;
  }

  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  test_support::ArrayModel model_;
  test_support::HistoryListLoader loader_;
  std::unique_ptr<DocumentCache> cache_;
};

TEST_F(HistoryListConcurrency, EightListersReadOnceAndAFiledVersionShowsNext) {
  const std::string one =
      "<history-list><orders dkey=\"7\" id=\"1\" date=\"2026-05-05\" time=\"07:05:05\" author=\"2\" "
      "version=\"\"/></history-list>";
  const std::string two =
      "<history-list><orders dkey=\"7\" id=\"1\" date=\"2026-05-05\" time=\"07:05:05\" author=\"2\" version=\"\"/>"
      "<orders dkey=\"7\" id=\"2\" date=\"2026-06-09\" time=\"12:13:20\" author=\"3\" version=\"v2\"/>"
      "</history-list>";
  // Sized before the threads start, so each one writes its own element without a lock and nothing
  // is reallocated.
  std::vector<std::string> replies(kHistoryListers);
  {
    std::atomic<int> ready{0};
    std::vector<std::thread> listers;
    listers.reserve(kHistoryListers);
    for (int i = 0; i < kHistoryListers; ++i) {
      listers.emplace_back([&, i]() {
        // Each thread reports in and then spins until all eight have, so the first requests meet a
        // cache that hasn't read the list yet.
        ready.fetch_add(1);
        while (ready.load() < kHistoryListers) std::this_thread::yield();
        replies[static_cast<std::size_t>(i)] = List();
      });
    }
    for (std::thread& lister : listers) lister.join();
  }
  for (const std::string& reply : replies) EXPECT_EQ(reply, one);
  {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    EXPECT_EQ(driver_.runs[kConcurrentHistoryCall], 1U);
  }

  // Listing goes on while the version is filed: each reply is one list or
  // the other, never a mix, and the list after the filing shows it.
  std::atomic<bool> filed{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> listers;
  listers.reserve(kHistoryListers);
  for (int i = 0; i < kHistoryListers; ++i) {
    listers.emplace_back([&]() {
      for (int round = 0; round < 50; ++round) {
        // Read before listing, not after. A list taken just before the filing may rightly be the
        // old one, and reading the flag later would count it as wrong.
        const bool after = filed.load();
        const std::string reply = List();
        // The new list is accepted at any time, because the version is filed a moment before the
        // flag is set. The old list is accepted just when the flag was still unset at the start of
        // the round.
        if (reply != two && (after || reply != one)) odd.fetch_add(1);
      }
    });
  }
  std::thread filer([&]() {
    Document* document = cache_->Find(7);
    ASSERT_NE(document, nullptr);
    // 2026-06-09 10:13:20 UTC, which the list shows as 12:13:20 in Prague.
    const timespec at{1781000000, 0};
    const HistoryStamp stamp(false, nullptr, {}, false, &at);
    FileVersionEntry(*document, stamp, 2, 3, nullptr, u"v2");
    filed.store(true);
  });
  filer.join();
  for (std::thread& lister : listers) lister.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(List(), two);
  const std::lock_guard<std::mutex> lock(driver_.mutex);
  // Still one run: the filed version joined the list in memory without a second read.
  EXPECT_EQ(driver_.runs[kConcurrentHistoryCall], 1U);
}

}  // namespace
}  // namespace vantorel
