#include "foundation/buffer/segment_record_cache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/buffer/buffer.h"

namespace NSquemot {
namespace {

// Runs `body` on a thread of its own, whose record list starts empty.
void OnFreshThread(const std::function<void()>& body) { std::thread(body).join(); }

struct Holder : ReadHoldable {};

// Appends `count` segments of every kind whose records carry state over into
// a reused record (owned blocks, room, holders, marks) and answers the text
// they hold.
std::string AppendMixed(Buffer& buffer, int count, Holder& holder) {
  std::string expected;
  for (int i = 0; i < count; ++i) {
    const std::string piece = std::to_string(i) + ",";
    switch (i % 5) {
      case 0:
        buffer.AppendCopy(piece.c_str());
        break;
      case 1:
        holder.LockRead();
        buffer.AppendExternal("held,")->holder = &holder;
        expected += "held,";
        continue;
      case 2:
        buffer.AppendInteger(i);  // 21 bytes of room
        buffer.WriteIntegerIntoLast(-1);
        expected += std::to_string(i) + "-1";
        continue;
      case 3:
        buffer.AppendMark();
        continue;
      default:
        buffer.AppendText("text,");
        expected += "text,";
        continue;
    }
    expected += piece;
  }
  return expected;
}

std::string ReadAll(Buffer& buffer, uint32_t piece) {
  std::string out;
  char chunk[64];
  uint32_t read = 0;
  do {
    EXPECT_EQ(buffer.Read(chunk, piece, &read), S_OK);
    out.append(chunk, read);
  } while (read > 0);
  return out;
}

// Every way of emptying a Buffer hands its records back; the next Buffer built
// from them must see none of their old fields.
TEST(SegmentRecordCache, ReusedRecordsCarryNothingOver) {
  struct Case {
    const char* name;
    bool capture;  // the capture begins before the appends
    // Answers the content and leaves the Buffer without list segments.
    std::function<std::string(Buffer&, std::unique_ptr<char[]>&)> empty;
  };
  const Case cases[] = {
      {"CopyToCharArray clearing", false,
       [](Buffer& b, std::unique_ptr<char[]>& flat) {
         const uint64_t n = b.CopyToCharArray(&flat, true);
         return std::string(flat.get(), n);
       }},
      {"MoveToStdString", false,
       [](Buffer& b, std::unique_ptr<char[]>&) {
         std::string out;
         return b.MoveToStdString(out);
       }},
      {"Coalesce, then reads", false,
       [](Buffer& b, std::unique_ptr<char[]>&) {
         b.Coalesce();
         EXPECT_EQ(b.SegmentCount(), 1u);
         return ReadAll(b, 64);
       }},
      {"reads of 7 bytes", false, [](Buffer& b, std::unique_ptr<char[]>&) { return ReadAll(b, 7); }},
      {"EndCapture", true,
       [](Buffer& b, std::unique_ptr<char[]>& captured) {
         const uint64_t n = b.EndCapture();
         return std::string(captured.get(), n);
       }},
      {"a copy, then Clear", false,
       [](Buffer& b, std::unique_ptr<char[]>& flat) {
         const uint64_t n = b.CopyToCharArray(&flat, false);
         b.Clear();
         return std::string(flat.get(), n);
       }},
  };
  OnFreshThread([&] {
    Holder holder;
    for (const Case& c : cases) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
        Buffer buffer;
        std::unique_ptr<char[]> flat;
        if (c.capture) buffer.BeginCapture(&flat);
        const std::string expected = AppendMixed(buffer, 2000 + round, holder);
        EXPECT_EQ(c.empty(buffer, flat), expected);
        EXPECT_EQ(buffer.SegmentCount(), 0u);
        EXPECT_EQ(holder.ReaderCounter(), 0);  // every hold released exactly once
        EXPECT_GE(CachedSegmentRecords(), 1000u);

        // Records straight from the cache: every mark has no data, no room
        // and no holder, whatever segment its record held before.
        int stale = 0;
        BufferSegment* mark = nullptr;
        for (int i = 0; i < 2000; ++i) {
          mark = buffer.AppendMark();
          if (!mark->HasNoData() || mark->Room() != 0 || mark->owned || mark->holder != nullptr) ++stale;
        }
        EXPECT_EQ(stale, 0);
        BufferSegment* text = buffer.AppendExternal("tail");
        EXPECT_EQ(text->holder, nullptr);
        EXPECT_EQ(text->previous, mark);
        EXPECT_EQ(text->next, nullptr);
        std::string content;
        EXPECT_EQ(buffer.MoveToStdString(content), "tail");
      }
    }
  });
}

TEST(SegmentRecordCache, KeepsAtMostItsLimitAndFreesTheRestAtThreadEnd) {
  OnFreshThread([] {
    EXPECT_EQ(CachedSegmentRecords(), 0u);
    {
      Buffer buffer;
      for (size_t i = 0; i < kCachedSegmentRecords + 100; ++i) buffer.AppendText("x");
    }
    EXPECT_EQ(CachedSegmentRecords(), kCachedSegmentRecords);
    {
      // Removing one by one past the limit, too.
      Buffer buffer;
      for (int i = 0; i < 10; ++i) buffer.AppendText("x");
      EXPECT_EQ(CachedSegmentRecords(), kCachedSegmentRecords - 10);
      for (int i = 0; i < 10; ++i) buffer.AppendText("y");
      while (buffer.SegmentCount() > 0) buffer.RemoveLastSegment();
    }
    EXPECT_EQ(CachedSegmentRecords(), kCachedSegmentRecords);
  });  // the leak checker sees whether the thread's records were freed
}

// A Buffer built on one thread and emptied on another: its records join the
// list of the thread that frees them and serve that thread's next Buffer.
TEST(SegmentRecordCache, RecordsFreedOnAnotherThreadServeThatThread) {
  Buffer built;
  std::string expected;
  OnFreshThread([&] {
    for (int i = 0; i < 500; ++i) {
      built.AppendCopy(std::to_string(i).c_str());
      expected += std::to_string(i);
    }
  });
  OnFreshThread([&] {
    Buffer joined;
    joined.AppendText("<");
    joined.AppendBuffer(built);
    std::string content;
    EXPECT_EQ(joined.MoveToStdString(content), "<" + expected);
    EXPECT_EQ(CachedSegmentRecords(), 501u);

    Buffer next;
    for (int i = 0; i < 600; ++i) next.AppendText("z");
    EXPECT_EQ(CachedSegmentRecords(), 0u);
    EXPECT_EQ(next.Available(), 600u);
  });
}

#if defined(__SANITIZE_ADDRESS__)
// A removed segment's record waits in the cache poisoned: using it is reported.
TEST(SegmentRecordCacheDeathTest, UsingARemovedSegmentIsReported) {
  EXPECT_DEATH(
      {
        Buffer buffer;
        buffer.AppendText("a");
        BufferSegment* removed = buffer.AppendExternal("b");
        buffer.RemoveLastSegment();
        std::printf("%zu\n", removed->Unread());
      },
      "use-after-poison");
}
#endif

}  // namespace
}  // namespace NSquemot
