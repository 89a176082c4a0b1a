/*
 * Checks a byte buffer made of a chain of segments, optionally led by a head that refers to the
 * caller's own bytes. The tests build a buffer through its appenders, then compare its byte total,
 * segment count and content with plain strings. Reading consumes bytes from the front, while
 * captures, marks and erasing work on the segments at the back. A small table of layouts feeds the
 * reading and flattening tests, so both meet the same mixes of head and segments. The last tests
 * reach the buffer through its stream interface and over a socket block.
 */
#include "foundation/buffer/buffer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cstring>
#include <string>
#include <vector>

#include "buffer/buffer_content.h"

namespace NSquemot {
namespace {

using test::Content;

// The count starts at 12345 so that a call which leaves it unset gives a string of the wrong
// length. The result is cut to the bytes delivered, so a short read stays visible and an empty
// string means the buffer is drained, which still answers S_OK.
std::string Read(Buffer& buffer, uint32_t requested) {
  std::string out(requested, '\0');
  uint32_t read = 12345;
  EXPECT_EQ(buffer.Read(out.data(), requested, &read), S_OK);
  out.resize(read);
  return out;
}

// The head segment over caller bytes, then list segments.
struct Layout {
  const char* name;
  const char* head;  // null: an ordinary Buffer
  // Each string goes in through its own AppendCopy call.
  std::vector<const char*> segments;
};

// The empty string among "many segments" checks that an empty append neither ends reading early
// nor changes the total.
const Layout kLayouts[] = {
    {"empty", nullptr, {}},
    {"head only", "head!", {}},
    {"one segment", nullptr, {"abcdefg"}},
    {"many segments", nullptr, {"ab", "", "cde", "f", "ghijk"}},
    {"head and segments", "xy", {"ab", "cd", "e"}},
};

// Head first, then the segments in order: "head and segments" gives "xyabcde", 7 bytes.
std::string Expected(const Layout& layout) {
  std::string out = layout.head != nullptr ? layout.head : "";
  for (const char* s : layout.segments) out += s;
  return out;
}

// The head bytes are string literals, so they outlive any buffer made over them.
Buffer Make(const Layout& layout) {
  return layout.head != nullptr ? Buffer::BufferOverBytes(layout.head, std::strlen(layout.head)) : Buffer();
}

void Fill(Buffer& buffer, const Layout& layout) {
  for (const char* s : layout.segments) buffer.AppendCopy(s);
}

TEST(Buffer, ReadingInPiecesEqualsOneRead) {
  for (const Layout& layout : kLayouts) {
    // Pieces of 1 to 3 bytes cut inside segments, 7 matches the whole of "abcdefg" and of
    // "xyabcde", and 1000 is more than any layout holds.
    for (uint32_t piece : {1u, 2u, 3u, 7u, 1000u}) {
      SCOPED_TRACE(testing::Message() << layout.name << ", pieces of " << piece);
      Buffer buffer = Make(layout);
      Fill(buffer, layout);
      EXPECT_EQ(buffer.Available(), Expected(layout).size());
      std::string joined;
      // Stops at the first empty read, so an empty answer before the true end would leave `joined`
      // too short.
      for (std::string part; !(part = Read(buffer, piece)).empty();) joined += part;
      EXPECT_EQ(joined, Expected(layout));
      EXPECT_EQ(buffer.Available(), 0u);
      EXPECT_EQ(buffer.SegmentCount(), 0u);
    }
  }
}

TEST(Buffer, ReadRemovesEachSegmentWhenUsedUp) {
  Buffer buffer;
  buffer.AppendText("ab");
  buffer.AppendText("cdefg");
  // Uses up "ab" and takes one byte of the next segment, which stays in the list with "defg"
  // unread.
  EXPECT_EQ(Read(buffer, 3), "abc");
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_EQ(Read(buffer, 3), "def");
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_EQ(Read(buffer, 3), "g");
  EXPECT_EQ(buffer.SegmentCount(), 0u);
  // Starts at 7 so that the 0 below must have been written by the call.
  uint32_t read = 7;
  char byte;
  EXPECT_EQ(buffer.Read(&byte, 1, &read), S_OK);
  EXPECT_EQ(read, 0u);
}

// Each way of flattening gets a freshly filled buffer, because clearing, coalescing and moving
// change the content they work on.
TEST(Buffer, FlatteningTakesTheWholeContent) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::string expected = Expected(layout);
    {
      Buffer buffer = Make(layout);
      Fill(buffer, layout);
      std::unique_ptr<char[]> array;
      EXPECT_EQ(buffer.CopyToCharArray(&array, false), expected.size());
      // The array may be null when there was nothing to copy, so that case is compared as an empty
      // string.
      EXPECT_EQ(array ? std::string(array.get()) : std::string(), expected);
      EXPECT_EQ(buffer.Available(), expected.size());  // kept without clear
      EXPECT_EQ(buffer.CopyToCharArray(&array, true), expected.size());
      EXPECT_EQ(buffer.Available(), 0u);
    }
    {
      Buffer buffer = Make(layout);
      Fill(buffer, layout);
      buffer.Coalesce();
      EXPECT_LE(buffer.SegmentCount(), 1u);
      if (!expected.empty()) {
        ASSERT_NE(buffer.LastSegment(), nullptr);
        EXPECT_TRUE(buffer.LastSegment()->owned);
        // The merged block is exactly as large as the content, with no spare room.
        EXPECT_EQ(buffer.LastSegment()->allocated, expected.size());
      }
      EXPECT_EQ(Content(buffer), expected);
    }
    {
      Buffer buffer = Make(layout);
      Fill(buffer, layout);
      // The target already holds a byte, which shows that the content is added behind it and does
      // not replace it.
      std::string out = "<";
      EXPECT_EQ(buffer.MoveToStdString(out), "<" + expected);
      EXPECT_EQ(buffer.Available(), 0u);
    }
  }
}

TEST(Buffer, CaptureTakesWhatWasAppendedSinceItBegan) {
  // Declared ahead of the buffers because BeginCapture takes its address and the text is delivered
  // there later, when the capture is finished.
  std::unique_ptr<char[]> captured(new char[1]{'x'});  // freed by the capture
  {
    Buffer buffer;
    buffer.AppendText("before ");
    buffer.BeginCapture(&captured);
    EXPECT_EQ(buffer.TakeCaptured(true, false), 0u);  // nothing appended yet
    EXPECT_EQ(captured, nullptr);
  }
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer.
    uint64_t (*finish)(Buffer&);
    const char* left;  // content afterwards
  };
  const Case cases[] = {
      {"EndCapture removes the captured segments", [](Buffer& b) { return b.EndCapture(); }, "before "},
      {"EndCaptureKeep keeps them", [](Buffer& b) { return b.EndCaptureKeep(); }, "before inner text"},
      {"TakeCaptured ending keeps them", [](Buffer& b) { return b.TakeCaptured(true, false); }, "before inner text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    buffer.AppendText("before ");
    buffer.BeginCapture(&captured);
    buffer.AppendCopy("inner");
    buffer.AppendText(" text");
    // "inner" and " text" make 10 bytes from two segments; "before " was appended ahead of the
    // capture and does not count.
    EXPECT_EQ(c.finish(buffer), 10u);
    ASSERT_NE(captured, nullptr);
    EXPECT_STREQ(captured.get(), "inner text");
    buffer.AppendText("!");
    EXPECT_EQ(buffer.TakeCaptured(true, false), 0u);  // the capture has ended
    EXPECT_EQ(Content(buffer), std::string(c.left) + "!");
  }
  {
    Buffer buffer;
    buffer.BeginCapture(&captured);
    buffer.AppendText("abc");
    buffer.CancelCapture();
    // After a cancel there is nothing left to end, so this answers 0 and must not remove "abc".
    EXPECT_EQ(buffer.EndCapture(), 0u);
    EXPECT_EQ(Content(buffer), "abc");
  }
}

TEST(Buffer, RollbackToMark) {
  Buffer buffer;
  buffer.AppendText("kept");
  buffer.AppendMark();
  buffer.AppendText("one");
  buffer.AppendCopy("two");
  buffer.RollbackToMark();
  // The mark is a segment too and goes with "one" and "two"; only "kept" remains.
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_EQ(Content(buffer), "kept");

  buffer.AppendText("a");
  buffer.AppendText("b");
  buffer.RollbackToMark();  // no mark: the whole list goes
  EXPECT_EQ(buffer.SegmentCount(), 0u);
}

// Where the other buffer lands depends on the segment count. With five or more it follows the
// fifth, but shorter lists differ: two segments put it at the end, three put it after the first,
// and four put it in front of everything.
TEST(Buffer, InsertBufferAfterFifth) {
  struct Case {
    int segments;
    const char* expected;
  };
  const Case cases[] = {
      {0, "XY"}, {2, "abXY"}, {3, "aXYbc"}, {4, "XYabcd"}, {5, "abcdeXY"}, {8, "abcdeXYfgh"},
  };
  static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.segments);
    Buffer buffer;
    for (int i = 0; i < c.segments; ++i) buffer.AppendText(kNames[i]);
    // One head and one list segment, so both kinds have to move; that is the 2 added to the count
    // below.
    Buffer other = Buffer::BufferOverBytes("X", 1);
    other.AppendText("Y");
    buffer.InsertBufferAfterFifth(other);
    EXPECT_EQ(other.Available(), 0u);
    EXPECT_EQ(other.SegmentCount(), 0u);
    EXPECT_EQ(buffer.SegmentCount(), static_cast<uint64_t>(c.segments + 2));
    EXPECT_EQ(Content(buffer), c.expected);
  }
}

TEST(Buffer, AppendBufferMovesSegments) {
  Buffer buffer;
  buffer.AppendText("a");
  Buffer other = Buffer::BufferOverBytes("head", 4);
  other.AppendCopy("-tail");
  buffer.AppendBuffer(other);
  EXPECT_EQ(other.Available(), 0u);
  // The head of the other buffer becomes an ordinary list segment here: "a", "head" and "-tail"
  // make 3.
  EXPECT_EQ(buffer.SegmentCount(), 3u);
  EXPECT_EQ(Content(buffer), "ahead-tail");
}

TEST(Buffer, Appenders) {
  struct Case {
    const char* name;
    size_t (*append)(Buffer&);
    // Bytes added, not characters: "a", U+017E and U+1F600 take 1 + 2 + 4 = 7 in UTF-8.
    size_t answer;
    uint64_t segments;
    std::string content;
  };
  // The lowest 64-bit integer is spelled as a subtraction because its positive digits do not fit
  // the signed type. A lone surrogate turns into U+FFFD, three bytes. Empty input adds no segment,
  // except through AppendWideZ.
  const Case cases[] = {
      {"integer", [](Buffer& b) { return b.AppendInteger(-9223372036854775807 - 1); }, 20, 1, "-9223372036854775808"},
      {"zero", [](Buffer& b) { return b.AppendInteger(0); }, 1, 1, "0"},
      {"hex", [](Buffer& b) { return b.AppendHex64(0xAB); }, 16, 1, "00000000000000ab"},
      {"empty text", [](Buffer& b) { return b.AppendText(""); }, 0, 0, ""},
      {"empty string", [](Buffer& b) { return b.AppendStdString(""); }, 0, 0, ""},
      {"string", [](Buffer& b) { return b.AppendStdString(std::string("a\0b", 3)); }, 3, 1, std::string("a\0b", 3)},
      {"byte array", [](Buffer& b) { return b.AppendByteArray(QByteArray("qt")); }, 2, 1, "qt"},
      {"empty byte array", [](Buffer& b) { return b.AppendByteArray(QByteArray()); }, 0, 0, ""},
      {"QString", [](Buffer& b) { return b.AppendQString(QString::fromUtf8("\xC5\xBE")); }, 2, 1, "\xC5\xBE"},
      {"wide with a surrogate pair", [](Buffer& b) { return b.AppendWide(u"a\u017E\U0001F600"); }, 1 + 2 + 4, 1,
       "a\xC5\xBE\xF0\x9F\x98\x80"},
      {"wide with a length", [](Buffer& b) { return b.AppendWide(u"abc", 2); }, 2, 1, "ab"},
      {"wide lone surrogate", [](Buffer& b) { return b.AppendWString(std::u16string(1, 0xD800)); }, 3, 1,
       "\xEF\xBF\xBD"},
      {"empty wide", [](Buffer& b) { return b.AppendWide(u""); }, 0, 0, ""},
      {"empty wide Z adds a segment", [](Buffer& b) { return b.AppendWideZ(u""); }, 0, 1, ""},
      {"wide Z", [](Buffer& b) { return b.AppendWideZ(u"x\u00E9"); }, 3, 1, "x\xC3\xA9"},
      {"copy", [](Buffer& b) { return b.AppendCopy("xyz", 2); }, 2, 1, "xy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer buffer;
    EXPECT_EQ(c.append(buffer), c.answer);
    EXPECT_EQ(buffer.SegmentCount(), c.segments);
    EXPECT_EQ(Content(buffer), c.content);
  }
}

TEST(Buffer, WritingIntoTheLastSegmentStaysWithinItsRoom) {
  Buffer buffer;
  BufferSegment* segment = buffer.AppendOwned(std::unique_ptr<char[]>(new char[6]), 6);
  EXPECT_EQ(segment->Unread(), 0u);
  EXPECT_EQ(segment->Room(), 6u);
  EXPECT_EQ(buffer.WriteIntegerIntoLast(-42), 3u);
  // "-42" took 3 of the 6 bytes, so only "123" still fits; numbers are cut at any digit.
  EXPECT_EQ(buffer.WriteIntegerIntoLast(123456), 3u);  // cut to the room
  EXPECT_EQ(segment->Room(), 0u);
  EXPECT_EQ(buffer.WriteIntegerIntoLast(7), 0u);
  EXPECT_EQ(Content(buffer), "-42123");

  // A mark has no block to write into.
  Buffer marked;
  ASSERT_NE(marked.AppendMark(), nullptr);
  EXPECT_EQ(marked.WriteIntegerIntoLast(7), 0u);
  EXPECT_EQ(Content(marked), "");

  struct Case {
    size_t room;
    const char16_t* text;
    // False when the text was cut. Unlike numbers, text is cut only between whole characters, so
    // no partial UTF-8 sequence is left behind.
    bool fits;
    const char* content;
  };
  // With room for 3 bytes the two-byte character does not fit.
  const Case cases[] = {
      {8, u"ab\u017E", true, "ab\xC5\xBE"},
      {3, u"ab\u017E", false, "ab"},
      {4, u"\U0001F600x", false, "\xF0\x9F\x98\x80"},
      {3, u"\U0001F600", false, ""},
      {0, u"", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    Buffer target;
    // A segment in front shows that the write touches only the last one.
    target.AppendCopy("[");
    target.AppendOwned(std::unique_ptr<char[]>(new char[c.room]), static_cast<int64_t>(c.room));
    const char* end_before = target.LastSegment()->end;
    EXPECT_EQ(target.WriteWideIntoLast(c.text), c.fits);
    EXPECT_GE(target.LastSegment()->end, end_before);
    EXPECT_EQ(Content(target), std::string("[") + c.content);
  }
}

// A segment with a holder keeps one read hold until it is consumed or freed.
TEST(Buffer, HolderReadHoldLastsAsLongAsTheSegment) {
  // Declared outside the buffer's block so that it outlives the segments pointing to it.
  struct Holder : ReadHoldable {};
  Holder holder;
  {
    Buffer buffer;
    holder.LockRead();
    buffer.AppendExternal("abc")->holder = &holder;
    holder.LockRead();
    buffer.AppendExternal("def")->holder = &holder;
    // Each hold counts as 2 in the counter. The test takes a hold before attaching the holder, and
    // the buffer gives it back.
    EXPECT_EQ(holder.ReaderCounter(), 4);
    // Finishes "abc" and releases its hold; "def" is only partly read, so its hold lasts until the
    // buffer is destroyed.
    EXPECT_EQ(Read(buffer, 4), "abcd");
    EXPECT_EQ(holder.ReaderCounter(), 2);
  }
  EXPECT_EQ(holder.ReaderCounter(), 0);
}

TEST(Buffer, ByteStreamSlots) {
  Buffer buffer;
  ByteStream& stream = buffer;
  struct Case {
    InterfaceId id;
    HRESULT result;
  };
  for (const Case& c :
       {Case{IID_IStream, S_OK}, Case{IID_ISequentialStream, S_OK}, Case{IID_IUnknown, E_NOINTERFACE}}) {
    // Preset to a known address, since a refused interface must leave the pointer as it was.
    void* object = &buffer;
    EXPECT_EQ(stream.QueryInterface(c.id, &object), c.result);
    EXPECT_EQ(object, c.result == S_OK ? static_cast<void*>(&stream) : &buffer);
  }
  EXPECT_EQ(stream.QueryInterface(IID_IStream, nullptr), E_POINTER);
  // The first answer is 1 although two QueryInterface calls have succeeded, so those calls add no
  // reference.
  EXPECT_EQ(stream.AddRef(), 1u);
  EXPECT_EQ(stream.AddRef(), 2u);
  EXPECT_EQ(stream.Release(), 1u);
  EXPECT_EQ(stream.Release(), 0u);  // never deletes

  uint64_t position = 0;
  ByteStream* copy = nullptr;
  EXPECT_EQ(stream.Seek(0, 0, &position), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.SetSize(10), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.CopyTo(&stream, 1, nullptr, nullptr), STG_E_INVALIDPOINTER);
  EXPECT_EQ(stream.Commit(0), S_OK);
  EXPECT_EQ(stream.Revert(), S_OK);
  EXPECT_EQ(stream.LockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.UnlockRegion(0, 1, 0), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(stream.Stat(nullptr, 0), STG_E_INSUFFICIENTMEMORY);
  EXPECT_EQ(stream.Clone(&copy), STG_E_INSUFFICIENTMEMORY);

  uint32_t written = 0;
  EXPECT_EQ(stream.Write("hello", 5, &written), S_OK);
  EXPECT_EQ(written, 5u);
  // The count pointer may be null.
  EXPECT_EQ(stream.Write(" world", 6, nullptr), S_OK);
  EXPECT_EQ(stream.Write("", 0, &written), S_OK);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(buffer.SegmentCount(), 2u);  // no empty segment that a rollback would take for a mark
  char out[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(stream.Read(out, sizeof out, &read), S_OK);
  EXPECT_EQ(std::string(out, read), "hello world");
}

TEST(Buffer, SocketBoundHeadIsTheCallersBlock) {
  std::vector<char> block(Buffer::kSocketBlockSize);
  std::memcpy(block.data(), "GET /", 5);
  // The third argument marks the end of the bytes already in the block, here 5; null, as used
  // below, means none.
  Buffer buffer = Buffer::BufferOnSocket(nullptr, block.data(), block.data() + 5);
  EXPECT_EQ(buffer.Available(), 5u);
  buffer.AppendText(" HTTP/1.1");
  EXPECT_EQ(Content(buffer), "GET / HTTP/1.1");

  Buffer empty = Buffer::BufferOnSocket(nullptr, block.data(), nullptr);
  EXPECT_EQ(empty.Available(), 0u);
}

TEST(Buffer, EraseAndRemove) {
  Buffer buffer;
  buffer.AppendText("a");
  BufferSegment* b = buffer.AppendExternal("b");
  buffer.AppendText("c");
  // Counts from the given segment to the end of the list: "b" and "c".
  EXPECT_EQ(buffer.BytesFrom(b), 2u);
  buffer.RemoveLastSegment();
  EXPECT_EQ(buffer.SegmentCount(), 2u);
  // Removes the given segment as well as what follows it, so `b` must not be used afterwards.
  buffer.EraseFrom(b);
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  EXPECT_EQ(Content(buffer), "a");
}

}  // namespace
}  // namespace NSquemot
