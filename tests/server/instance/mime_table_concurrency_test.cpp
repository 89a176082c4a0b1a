// Lookups on many threads while another thread deletes, clears and reloads
// the MIME table: a type a reader found stays readable after the lock is
// released, whatever the writer does meanwhile. Run under AddressSanitizer
// (a freed text read is reported) and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "scripted_database_test.h"
#include "server/instance/mime_table.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

class MimeTableConcurrency : public test_support::ScriptedDatabaseTest {};

TEST_F(MimeTableConcurrency, FoundTypeOutlivesDeleteAndClear) {
  // prdelmime answers 0: every deletion goes through.
  driver_.responses[u"{? = call prdelmime(?)}"] = {.outputs = {{0}}};
  test_support::TemporaryDirectory directory;
  // Distinct texts per extension, long enough to live on the heap.
  directory.Write("MIMEs",
                  "pdf: application/pdf-with-a-long-type-name\n"
                  "htm: text/html-with-a-long-type-name\n"
                  "png: image/png-with-a-long-type-name\n");
  const std::string base = directory.path() + "/";
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeFile(base));

  constexpr int kReaders = 4;
  constexpr int kRounds = 300;
  std::atomic<bool> done{false};
  std::atomic<long> found{0};
  std::atomic<long> wrong{0};
  std::vector<std::thread> readers;
  readers.reserve(kReaders);
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_acquire)) {
        for (const std::u16string_view extension : {u"PDF", u"htm", u"Png"}) {
          const MimeTypeText type = table.FindMimeType(extension);
          if (!type) continue;
          std::this_thread::yield();  // the writer gets its turn while the answer is held
          const std::string& text = *type;
          if (text.find("-with-a-long-type-name") == std::string::npos) wrong.fetch_add(1);
          found.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_TRUE(table.DeleteMimeType(db_, &log_, u"pdf"));
    std::this_thread::yield();
    table.ClearMimeTypes();
    ASSERT_TRUE(table.LoadMimeFile(base));
  }
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(found.load(), 0);
}

}  // namespace
}  // namespace vantorel
