// Receiving an upload's body: the caller is bound before a byte is read,
// the site's limit refuses one upload too many, small bodies stay in memory
// and large ones go to an unnamed temporary, and a client that stops
// breaks the connection.
#include "web/upload/upload_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "discarding_socket.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// Hands out scripted reads: a text, or -2 (nothing in time), or -1.
class ScriptedReadSocket final : public DiscardingSocket {
 public:
  int Read(char* buffer, int size, std::uint16_t /*polls*/, std::uint16_t /*extra_polls*/) override {
    ++reads;
    if (script.empty()) return -1;
    std::string& next = script.front();
    if (next == "<none>") {
      script.pop_front();
      return -2;
    }
    const int count = std::min<int>(size, static_cast<int>(next.size()));
    std::memcpy(buffer, next.data(), static_cast<std::size_t>(count));
    next.erase(0, static_cast<std::size_t>(count));
    if (next.empty()) script.pop_front();
    return count;
  }
  std::deque<std::string> script;
  int reads = 0;
};

class FakeUploadSite final : public UploadSite {
 public:
  bool BindUploadCaller(HttpRequest& /*request*/, NSquemot::RequestContext& /*identity*/,
                        NSquemot::AbstractSocket* /*socket*/) override {
    ++binds;
    return bind;
  }
  std::string UploadStoreRoot() override { return root; }
  UploadSlots& upload_slots() override { return slots; }

  bool bind = true;
  int binds = 0;
  std::string root;
  UploadSlots slots{2};
};

struct Received {
  uint8_t state;
  uint8_t keep_alive;
};

Received Receive(FakeUploadSite& site, HttpRequest& request, std::string_view arrived, ScriptedReadSocket& socket) {
  UploadReceiver receiver(site);
  NSquemot::RequestContext identity{nullptr};
  uint8_t keep_alive = 1;
  // A head that brought no body byte hands over no pointer.
  const uint8_t state = receiver.ReceiveUpload(request, arrived.empty() ? nullptr : arrived.data(), arrived.size(),
                                               &socket, identity, keep_alive);
  return {state, keep_alive};
}

TEST(UploadReceiverTest, Bodies) {
  test_support::TemporaryDirectory folder;
  const std::string large(kUploadMemoryLimit + 12345, 'x');
  struct Row {
    const char* what;
    std::string arrived;
    std::deque<std::string> script;
    std::size_t length;
    uint8_t state;
    uint8_t keep_alive;
    bool in_file;
  };
  const Row rows[] = {
      {"all with the head", "0123456789", {}, 10, kParseKeepAlive, 1, false},
      {"nothing with the head", "", {"0123456789"}, 10, kParseKeepAlive, 1, false},
      {"the rest read, one empty wait between", "0123", {"45", "<none>", "6789"}, 10, kParseKeepAlive, 1, false},
      {"a pipelined request behind it closes", "0123456789GET / HTTP/1.1\r\n", {}, 10, kParseConsumed, 0, false},
      {"a large body goes to a temporary",
       large.substr(0, 1000),
       {large.substr(1000)},
       large.size(),
       kParseKeepAlive,
       1,
       true},
      {"two empty waits in a row break", "01", {"<none>", "<none>"}, 10, kParseConnectionFailed, 1, false},
      {"a failed read breaks", "01", {}, 10, kParseConnectionFailed, 1, false},
      {"a large body that stops breaks",
       large.substr(0, 1000),
       {"<none>", "<none>"},
       large.size(),
       kParseConnectionFailed,
       1,
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeUploadSite site;
    site.root = folder.path();
    ScriptedReadSocket socket;
    socket.script = row.script;
    HttpRequest request(false);
    request.content_length = static_cast<int32_t>(row.length);
    const Received got = Receive(site, request, row.arrived, socket);
    EXPECT_EQ(got.state, row.state);
    EXPECT_EQ(got.keep_alive, row.keep_alive);
    EXPECT_NE(request.method_flags & kMethodComplete, 0);
    if (row.state == kParseConnectionFailed) {
      EXPECT_EQ(request.upload_body, nullptr);
      EXPECT_NE(request.protocol_flags & kProtocolMalformed, 0);
    } else {
      ASSERT_NE(request.upload_body, nullptr);
      EXPECT_EQ(request.upload_body->in_file(), row.in_file);
      const std::string expected = row.in_file ? large : std::string("0123456789");
      EXPECT_TRUE(request.upload_body->bytes() == expected);
    }
    // The slot is the body's: given back with it.
    request.upload_body.reset();
    EXPECT_EQ(site.slots.running(), 0U);
    // The temporary had no name: nothing is left in the upload folder.
    const std::filesystem::path uploads = folder / ".upload";
    if (std::filesystem::exists(uploads)) EXPECT_TRUE(std::filesystem::is_empty(uploads));
  }
}

// Every offset where `delimiter` begins in `body`, overlapping ones too.
std::vector<std::size_t> Occurrences(std::string_view body, std::string_view delimiter) {
  std::vector<std::size_t> found;
  for (std::size_t at = body.find(delimiter); at != std::string_view::npos; at = body.find(delimiter, at + 1)) {
    found.push_back(at);
  }
  return found;
}

// `bytes` cut into reads whose sizes run through `sizes` again and again.
std::deque<std::string> CutInto(std::string_view bytes, const std::vector<std::size_t>& sizes) {
  std::deque<std::string> reads;
  for (std::size_t at = 0, i = 0; at < bytes.size(); at += sizes[i % sizes.size()], ++i) {
    reads.emplace_back(bytes.substr(at, sizes[i % sizes.size()]));
  }
  return reads;
}

// The delimiters a large body's receipt notes are exactly where the
// delimiter's text occurs, wherever the reads cut it; a body whose
// delimiters were not noted leaves the parse to search.
TEST(UploadReceiverTest, DelimitersNotedOnTheWay) {
  test_support::TemporaryDirectory folder;
  const std::string delimiter = "\r\n--xyz";
  // The delimiter every 1004 bytes, so that the reads below cut it at each
  // of its bytes somewhere, a near miss before each.
  std::string planted;
  while (planted.size() <= kUploadMemoryLimit) planted += std::string(990, 'a') + "\r\n--xy\r" + delimiter;
  // One occurrence more than are noted.
  std::string crowded(kUploadMemoryLimit + 10, 'q');
  for (std::size_t n = 0; n <= kUploadNotedDelimiterLimit; ++n) {
    crowded.replace(n * (delimiter.size() + 1), delimiter.size(), delimiter);
  }
  struct Row {
    const char* what;
    std::string body;
    std::size_t arrived;  // bytes that came with the head
    std::vector<std::size_t> read_sizes;
    std::string boundary;
    bool noted;
  };
  const Row rows[] = {
      {"one byte at a time around each", planted, 0, {1, 2, 3, 5, 7, 11, 4001}, "xyz", true},
      {"cut inside the head's bytes", planted, 3, {4, 9, 256 << 10}, "xyz", true},
      {"in the largest reads", planted, 1000, {1 << 20}, "xyz", true},
      {"more than the limit: searched instead", crowded, 0, {65536}, "xyz", false},
      {"no boundary: nothing to note", planted, 0, {65536}, "", false},
      {"a body in memory is searched", planted.substr(0, 5000), 0, {100}, "xyz", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeUploadSite site;
    site.root = folder.path();
    ScriptedReadSocket socket;
    socket.script = CutInto(std::string_view(row.body).substr(row.arrived), row.read_sizes);
    HttpRequest request(false);
    request.content_length = static_cast<int32_t>(row.body.size());
    request.boundary = row.boundary;
    const Received got = Receive(site, request, std::string_view(row.body).substr(0, row.arrived), socket);
    ASSERT_EQ(got.state, kParseKeepAlive);
    ASSERT_NE(request.upload_body, nullptr);
    ASSERT_TRUE(request.upload_body->bytes() == row.body);
    const std::vector<std::size_t>* noted = request.upload_body->delimiters();
    ASSERT_EQ(noted != nullptr, row.noted);
    if (noted != nullptr) {
      const std::vector<std::size_t> expected = Occurrences(row.body, delimiter);
      EXPECT_GT(expected.size(), 1000U);
      EXPECT_TRUE(*noted == expected);
    }
  }
}

TEST(UploadReceiverTest, RefusedBeforeAByteIsRead) {
  struct Row {
    const char* what;
    bool bind;
    uint32_t running_before;
    int64_t retry_after;
    int binds;
  };
  const Row rows[] = {
      {"nobody to bind", false, 0, 0, 1},
      {"over the limit", true, 2, kUploadRetrySeconds, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    FakeUploadSite site;
    site.bind = row.bind;
    for (uint32_t i = 0; i < row.running_before; ++i) ASSERT_TRUE(site.slots.Take());
    ScriptedReadSocket socket;
    socket.script = {"body"};
    HttpRequest request(false);
    request.content_length = 8;
    const Received got = Receive(site, request, "", socket);
    EXPECT_EQ(got.state, kParseConsumed);
    EXPECT_EQ(got.keep_alive, 0);
    EXPECT_EQ(socket.reads, 0);
    EXPECT_EQ(site.binds, row.binds);
    EXPECT_EQ(request.upload_body, nullptr);
    EXPECT_EQ(request.retry_after, row.retry_after);
    EXPECT_NE(request.method_flags & kMethodComplete, 0);
    EXPECT_EQ(site.slots.running(), row.running_before);
  }
}

}  // namespace
}  // namespace vantorel
