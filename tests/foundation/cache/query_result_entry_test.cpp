#include "foundation/cache/query_result_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "foundation/buffer/buffer.h"

namespace NSquemot {
namespace {

using namespace std::chrono_literals;

QueryResultEntry* NewFilledEntry(std::initializer_list<std::string_view> chunks) {
  auto* entry = new QueryResultEntry;
  EXPECT_FALSE(entry->CanDelete());  // born write-held by its creator
  for (std::string_view chunk : chunks) entry->AddChunk(chunk);
  entry->DowngradeToRead();  // filled: the creator keeps a read hold
  return entry;
}

TEST(QueryResultEntry, SizeCountsEachChunkWithItsTerminator) {
  std::unique_ptr<QueryResultEntry> entry(NewFilledEntry({"abc", "", "de"}));
  EXPECT_EQ(entry->Size(), 4u + 1u + 3u);
  EXPECT_EQ(entry->Length(), entry->Size());
  EXPECT_EQ(entry->Data(), nullptr);
  entry->UnlockRead();
  EXPECT_TRUE(entry->CanDelete());
}

// Each appended chunk keeps one read hold; consuming the Buffer gives them
// back and the entry is idle again.
TEST(QueryResultEntry, AppendedTextHoldsTheEntryUntilConsumed) {
  std::unique_ptr<QueryResultEntry> entry(NewFilledEntry({"<row a=\"1\"/>", "", "<row a=\"2\"/>", "!"}));
  Buffer buffer;
  buffer.AppendText("<rows>");
  EXPECT_EQ(buffer.AppendCacheEntryText(*entry), 25u);  // the caller's hold goes to the Buffer
  EXPECT_EQ(buffer.SegmentCount(), 4u);
  EXPECT_EQ(entry->ReaderCounter(), 2 * 3);
  char piece[8];
  uint32_t read = 0;
  while (buffer.Read(piece, sizeof piece, &read) == S_OK && read > 0) {
    EXPECT_GE(entry->ReaderCounter(), 0);
  }
  EXPECT_EQ(entry->ReaderCounter(), 0);
  EXPECT_TRUE(entry->CanDelete());

  {
    Buffer dropped;  // freed unread: the holds go as well
    entry->LockRead();
    dropped.AppendCacheEntryText(*entry);
    EXPECT_EQ(entry->ReaderCounter(), 6);
  }
  EXPECT_TRUE(entry->CanDelete());
}

TEST(QueryResultEntry, NoChunkReleasesTheCallersHold) {
  for (auto chunks : {std::initializer_list<std::string_view>{}, std::initializer_list<std::string_view>{"", ""}}) {
    std::unique_ptr<QueryResultEntry> entry(NewFilledEntry(chunks));
    Buffer buffer;
    EXPECT_EQ(buffer.AppendCacheEntryText(*entry), 0u);
    EXPECT_EQ(buffer.SegmentCount(), 0u);
    EXPECT_TRUE(entry->CanDelete());
  }
}

// The destructor waits for every read hold, including those of a Buffer that
// takes more holds while the destroying thread already waits.
TEST(ConcurrentQueryResultEntry, DestructionWaitsForReaders) {
  QueryResultEntry* entry = NewFilledEntry({"one", "two", "three"});
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    delete entry;
    destroyed.store(true);
  });
  while (entry->Guard() == 0) std::this_thread::yield();  // the destroyer waits now
  Buffer buffer;
  EXPECT_EQ(buffer.AppendCacheEntryText(*entry), 11u);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(destroyed.load());
  std::string text;
  buffer.MoveToStdString(text);
  EXPECT_EQ(text, "onetwothree");
  destroyer.join();
  EXPECT_TRUE(destroyed.load());
}

}  // namespace
}  // namespace NSquemot
