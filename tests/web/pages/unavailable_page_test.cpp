// The 503 answer over a real socket: one head, then "503-error.htm" whole,
// however it falls into the 131072-byte buffer and whatever already waits
// there.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "page_test_files.h"
#include "web/pages/template_pages.h"
#include "web/request/http_request.h"
#include "web/response/ranges.h"
#include "web/response/response_site.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// Sun, 06 Nov 1994 08:49:37 GMT
constexpr int64_t kPageTime = 784111777;

class UnavailableClockSite final : public ResponseSite {
 public:
  int64_t Now() const override { return kPageTime + 10; }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view) const override { return nullptr; }
};

struct Received {
  std::string waiting;  // bytes before the head
  std::string head;
  std::string body;
  int heads = 0;
};

// Splits what arrived at the bytes that were waiting, the one head and the
// body.
Received Split(const std::string& bytes, std::size_t waiting) {
  Received received;
  received.waiting = bytes.substr(0, waiting);
  const std::size_t end = bytes.find("\r\n\r\n", waiting);
  if (end == std::string::npos) return received;
  received.head = bytes.substr(waiting, end + 4 - waiting);
  received.body = bytes.substr(end + 4);
  for (std::size_t at = bytes.find("HTTP/1.1 ", 0); at != std::string::npos; at = bytes.find("HTTP/1.1 ", at + 1)) {
    ++received.heads;
  }
  return received;
}

std::optional<uint64_t> ContentLength(const std::string& head) {
  const std::string name = "\r\nContent-Length: ";
  const std::size_t at = head.find(name);
  if (at == std::string::npos) return std::nullopt;
  uint64_t value = 0;
  std::from_chars(head.data() + at + name.size(), head.data() + head.size(), value);
  return value;
}

std::string RandomBytes(std::size_t size) {
  std::minstd_rand random(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Waiting bytes are the digits 0-9 over and over.
std::string WaitingBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('0' + i % 10);
  return bytes;
}

struct Exchange {
  bool answered = false;
  std::string arrived;  // what the peer read until the socket closed
  std::string left;     // what the buffer still held
  int last_send = 0;
};

class UnavailablePageTest : public ::testing::Test {
 protected:
  UnavailablePageTest() {
    settings_->webroot = NSquemot::ToUtf16(root_.path() + "/");
    request_.protocol_flags = kProtocolHttp11;
    request_.target_flags = kTargetHost;
    request_.method_flags = kMethodGet;
  }

  // Answers 503 over a fresh socket pair with `waiting` bytes already in the
  // buffer; with `peer_gone` the other end is closed first.
  Exchange Send(std::size_t waiting, bool peer_gone = false) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    NSquemot::Socket socket(nullptr);
    socket.Attach(fds[0], sockaddr_in{});
    Exchange exchange;
    if (peer_gone) ::close(fds[1]);
    std::thread reader([&] {
      if (peer_gone) return;
      char chunk[65536];
      for (;;) {
        const ssize_t got = ::read(fds[1], chunk, sizeof chunk);
        if (got <= 0) break;
        exchange.arrived.append(chunk, static_cast<std::size_t>(got));
      }
    });
    std::vector<char> buffer(kFileBufferSize);
    const std::string before = WaitingBytes(waiting);
    std::copy(before.begin(), before.end(), buffer.begin());
    std::size_t cursor = waiting;
    exchange.answered =
        pages_.SendUnavailablePage(socket, request_, buffer.data(), cursor, exchange.last_send, false, &site_);
    exchange.left.assign(buffer.data(), cursor);
    (void)socket.Close();
    reader.join();
    if (!peer_gone) ::close(fds[1]);
    return exchange;
  }

  TemporaryDirectory root_;
  test_support::PageSettings settings_;
  NSquemot::RecursiveSpinLock site_lock_;
  TemplatePages pages_{site_lock_, *settings_};
  UnavailableClockSite site_;
  HttpRequest request_{false};
};

// The page arrives whole behind one 503 head that announces its length and
// time, after whatever waited in the buffer; a head that does not fit
// behind the waiting bytes sends them first.
TEST_F(UnavailablePageTest, PageArrivesWholeBehindOneHead) {
  struct Case {
    const char* name;
    std::size_t page_size;
    std::size_t waiting;
  };
  const Case cases[] = {
      {"small page", 1000, 0},
      {"page larger than the buffer", 3 * kFileBufferSize + 12345, 0},
      {"page of exactly the buffer", kFileBufferSize, 0},
      {"bytes waiting", 200000, 777},
      {"head does not fit behind the waiting bytes", 200000, kFileBufferSize - 20},
      {"empty page", 0, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    request_.reply_length = 0;
    request_.last_modified = 0;
    const std::string page = RandomBytes(c.page_size);
    test_support::WriteAt(root_, "503-error.htm", page, kPageTime);
    const Exchange exchange = Send(c.waiting);
    EXPECT_TRUE(exchange.answered);
    EXPECT_EQ(exchange.left, "") << "everything is sent";
    EXPECT_GT(exchange.last_send, 0);
    const Received received = Split(exchange.arrived, c.waiting);
    EXPECT_TRUE(received.waiting == WaitingBytes(c.waiting));
    EXPECT_EQ(received.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U) << received.head;
    EXPECT_EQ(received.heads, 1);
    EXPECT_EQ(ContentLength(received.head), c.page_size);
    if (c.page_size != 0) {
      EXPECT_NE(received.head.find("\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), std::string::npos);
    }
    EXPECT_TRUE(received.body == page) << "body of " << received.body.size() << " bytes";
  }
}

// Without the page the head alone is the answer, left waiting in the buffer
// behind what was there.
TEST_F(UnavailablePageTest, MissingPageLeavesTheHeadWaiting) {
  const Exchange exchange = Send(3);
  EXPECT_TRUE(exchange.answered);
  EXPECT_EQ(exchange.arrived, "");
  const Received alone = Split(exchange.left, 3);
  EXPECT_EQ(alone.waiting, "012");
  EXPECT_EQ(alone.head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0U);
  EXPECT_EQ(ContentLength(alone.head), 0U);
  EXPECT_EQ(alone.body, "");
}

// A HEAD request gets the head only, with the page's length: a body would
// be read as the start of the next answer.
TEST_F(UnavailablePageTest, HeadRequestGetsNoBody) {
  test_support::WriteAt(root_, "503-error.htm", std::string(5000, 'p'), kPageTime);
  request_.method_flags = kMethodHead;
  const Exchange exchange = Send(0);
  EXPECT_TRUE(exchange.answered);
  const Received received = Split(exchange.arrived, 0);
  EXPECT_EQ(received.heads, 1);
  EXPECT_EQ(ContentLength(received.head), 5000U);
  EXPECT_EQ(received.body, "");
}

// A send that fails ends the answer with false and -1.
TEST_F(UnavailablePageTest, FailedSendIsReported) {
  test_support::WriteAt(root_, "503-error.htm", std::string(5000, 'p'), kPageTime);
  const Exchange exchange = Send(0, true);
  EXPECT_FALSE(exchange.answered);
  EXPECT_EQ(exchange.last_send, -1);
}

}  // namespace
}  // namespace vantorel
