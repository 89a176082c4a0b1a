/*
 * Flushes buffers to a loopback socket and checks that whole blocks of 32768 bytes go out while
 * the remainder stays in the buffer. A reader thread collects what the peer receives, and a test
 * may look at that text only through Received, which closes the connection and joins the thread
 * first. Together, the bytes received and the bytes kept must give the appended text in its order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/buffer/buffer.h"
#include "socket_test_support.h"

namespace NSquemot {
namespace {

// Consecutive seeds shift the letters, so neighbouring pieces differ and a swapped or repeated one
// is noticed.
std::string Pattern(size_t size, int seed) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return text;
}

// A connected loopback pair whose server side collects what arrives.
class FlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pair_ = test_support::Connect(loopback_);
    ASSERT_TRUE(pair_.client && pair_.server->IsOpen());
    // Reading runs beside the test so the peer keeps draining while a flush sends more than socket
    // buffers may hold.
    reader_ = std::thread([this] {
      char chunk[65536];
      int count;
      while ((count = pair_.server->Read(chunk, sizeof chunk, 40, 0)) > 0) received_.append(chunk, count);
    });
  }

  // Joins the reader if the test has not done so; destroying a thread that is still joinable would
  // end the program.
  void TearDown() override { Received(); }

  // Ends the connection and answers everything the peer received.
  std::string Received() {
    // False after an earlier call, and also when SetUp failed before the thread started. Closing
    // the client ends the read loop, so it comes before the join; the join in turn makes received_
    // readable here without a lock.
    if (reader_.joinable()) {
      EXPECT_TRUE(pair_.client->Close());
      reader_.join();
    }
    return received_;
  }

  // The buffer works on the fixture's socket and block, so it must not outlive them.
  Buffer Bound() { return Buffer::BufferOnSocket(pair_.client.get(), block_.get(), nullptr); }

  test_support::LoopbackListener loopback_;
  test_support::ConnectedPair pair_;
  std::thread reader_;
  std::string received_;
  std::unique_ptr<char[]> block_{new char[Buffer::kSocketBlockSize]};
};

TEST_F(FlushTest, SendsWholeBlocksAndKeepsTheRest) {
  struct Case {
    const char* name;
    size_t segment_size;
    size_t segments;
  };
  // Each case appends to what the earlier flushes kept.
  const Case cases[] = {
      {"one large segment", 70000, 1}, {"1000 small segments", 100, 1000}, {"less than a block", 1000, 3}};
  std::string expected;
  Buffer buffer = Bound();
  std::string kept;
  // Sizes carry over between the cases. 70000 bytes send 65536 and keep 4464; 100000 more make
  // 104464, which send 98304 and keep 6160; 3000 more make 9160, less than a block, so nothing is
  // sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.segments; ++i) {
      const std::string piece = Pattern(c.segment_size, static_cast<int>(i));
      buffer.AppendCopy(piece.data(), static_cast<int64_t>(piece.size()));
      kept += piece;
    }
    // What an earlier flush kept goes out first.
    const uint64_t total = kept.size();
    EXPECT_EQ(buffer.FlushToSocket(), (total / 32768) * 32768);
    expected += kept.substr(0, (total / 32768) * 32768);
    kept.erase(0, (total / 32768) * 32768);
    EXPECT_EQ(buffer.Available(), kept.size());
  }
  EXPECT_EQ(buffer.Available(), kept.size());
  const std::string received = Received();
  EXPECT_EQ(received.size(), expected.size());
  EXPECT_TRUE(received == expected);
}

TEST_F(FlushTest, FortyThousandBytesSend32768AndKeep7232) {
  Buffer buffer = Bound();
  const std::string text = Pattern(40000, 3);
  buffer.AppendCopy(text.data(), 40000);
  EXPECT_EQ(buffer.FlushToSocket(), 32768u);
  EXPECT_EQ(buffer.Available(), 7232u);
  std::string rest;
  buffer.MoveToStdString(rest);
  EXPECT_TRUE(rest == text.substr(32768));
  EXPECT_TRUE(Received() == text.substr(0, 32768));
}

TEST_F(FlushTest, AFailedSendKeepsTheContent) {
  Socket unconnected(nullptr);
  Buffer buffer = Buffer::BufferOnSocket(&unconnected, block_.get(), nullptr);
  const std::string text = Pattern(100000, 5);
  buffer.AppendCopy(text.data(), 50000);
  buffer.AppendCopy(text.data() + 50000, 50000);
  // With 100000 bytes waiting, several blocks were due, so 0 means that the send failed and not
  // that too little was there.
  EXPECT_EQ(buffer.FlushToSocket(), 0u);
  EXPECT_EQ(buffer.Available(), 100000u);
  std::string content;
  EXPECT_TRUE(buffer.MoveToStdString(content) == text);

  // A buffer without a socket gives the same answer, again with more than one block waiting.
  Buffer unbound;
  unbound.AppendCopy(text.data(), 40000);
  EXPECT_EQ(unbound.FlushToSocket(), 0u);
  EXPECT_EQ(unbound.Available(), 40000u);
}

// The records a dropped reply left in the thread's cache make up the next
// one: a capture removes its segments from the middle of the list, and the
// flush gathers and sends what remains around it.
TEST_F(FlushTest, CaptureAndFlushOverReusedRecords) {
  {
    Buffer dropped;
    for (int i = 0; i < 3000; ++i) dropped.AppendCopy("dropped");
  }
  Buffer buffer = Bound();
  std::string expected = "kept,";
  // Appended before the capture begins, so it stays in the buffer when the captured segments are
  // taken out.
  buffer.AppendText("kept,");
  std::unique_ptr<char[]> captured;
  buffer.BeginCapture(&captured);
  std::string captured_text;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = Pattern(50, i);
    buffer.AppendCopy(piece.data(), static_cast<int64_t>(piece.size()));
    captured_text += piece;
  }
  EXPECT_EQ(buffer.EndCapture(), captured_text.size());
  // Building the string from the bare pointer also requires the captured text to end with a zero.
  EXPECT_TRUE(std::string(captured.get()) == captured_text);
  EXPECT_EQ(buffer.SegmentCount(), 1u);
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = Pattern(100, i + 1);
    buffer.AppendCopy(piece.data(), static_cast<int64_t>(piece.size()));
    expected += piece;
  }
  // 5 bytes in front and 100000 after the capture make 100005, of which three blocks, 98304 bytes,
  // go out and 1701 stay.
  const uint64_t sent = expected.size() / 32768 * 32768;
  EXPECT_EQ(buffer.FlushToSocket(), sent);
  std::string rest;
  EXPECT_TRUE(buffer.MoveToStdString(rest) == expected.substr(sent));
  EXPECT_TRUE(Received() == expected.substr(0, sent));
}

}  // namespace
}  // namespace NSquemot
