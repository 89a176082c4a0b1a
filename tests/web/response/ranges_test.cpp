// Conditional and range answers streamed from a file: the bytes on the wire,
// their announced length, and the decision shared with cached files.
#include "web/response/ranges.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "recording_socket.h"
#include "response_test_site.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

// The conditional tests use this time itself for "equal" and one second less for "earlier".
constexpr int64_t kRangeFileTime = 784111777 - 100;

std::string RangeContent(std::size_t size) {
  std::string content(size, '\0');
  // With i * 7 alone the bytes would repeat after 256. The second term breaks that: byte 256 is
  // (1792 + 1) & 0xFF = 1, while byte 0 is 0. A slice taken from the wrong offset, or a buffer
  // sent twice, thus shows up.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return content;
}

class File {
 public:
  explicit File(const std::string& content) : path_(directory_.Write("f.txt", content)) {
    fd_ = ::open(path_.c_str(), O_RDONLY);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  int fd() const { return fd_; }

 private:
  // Must stay ahead of path_, whose initialiser writes the file into this directory; members are
  // initialised in the order they are declared.
  test_support::TemporaryDirectory directory_;
  std::string path_;
  int fd_ = -1;
};

struct RangeAnswer {
  bool ok = false;
  std::string head;
  std::string body;
  uint64_t streamed = 0;
  std::string boundary;
};

// Neither a type nor an extension is set, so the path is the one field that names txt, which the
// parts are expected to carry as text/plain.
std::unique_ptr<HttpRequest> FileRequest(uint64_t size) {
  auto request = std::make_unique<HttpRequest>(false);
  request->protocol_flags = kProtocolHttp11;
  request->target_flags = kTargetHost;
  request->method_flags = kMethodGet;
  request->path = u"dir/f.txt";
  request->last_modified = kRangeFileTime;
  request->reply_length = size;
  return request;
}

// Runs one answer and puts the bytes on the wire back together. A small buffer forces several
// writes; fail_from_write makes the socket fail from that write on, and 0 leaves it working.
RangeAnswer Send(HttpRequest& request, int fd, std::size_t buffer_size, int fail_from_write = 0) {
  FixedSite site;
  RecordingSocket socket;
  socket.fail_from_write = fail_from_write;
  std::vector<char> buffer(buffer_size);
  std::size_t cursor = 0;
  RangeAnswer answer;
  answer.ok = SendRanges(&site, fd, buffer.data(), buffer.size(), cursor, socket, request, true);
  std::string wire = socket.sent + std::string(buffer.data(), cursor);  // the caller sends the rest
  answer.streamed = site.streamed_bytes;
  // On success the site's count covers the head, the parts and also the rest still in the buffer.
  // After a failure the totals need not match, so they are not compared.
  if (answer.ok) {
    EXPECT_EQ(answer.streamed, wire.size());
  }
  const std::size_t end = wire.find("\r\n\r\n");
  // The blank line stays with the head, so a search for a header line with its line break also
  // finds the last one.
  answer.head = wire.substr(0, end + 4);
  answer.body = end == std::string::npos ? "" : wire.substr(end + 4);
  answer.boundary = request.byteranges_boundary;
  return answer;
}

// The header must be present. 16 is the length of "Content-Length: ", and the conversion stops at
// the line break behind the digits.
uint64_t AnnouncedLength(const std::string& head) {
  const std::size_t at = head.find("Content-Length: ");
  return std::stoull(head.substr(at + 16));
}

// Builds the expected body independently of the code under test. Each part is followed by a line
// break that belongs to the next delimiter, and the closing one has none after it.
std::string Multipart(const std::string& content, const std::string& boundary,
                      const std::vector<std::pair<int64_t, int64_t>>& parts) {
  std::string body;
  for (const auto& [start, end] : parts) {
    body += "--" + boundary + "\r\nContent-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" +
            std::to_string(content.size()) + "\r\nContent-Type: text/plain\r\n\r\n";
    // Both ends are inclusive, so 100-199 is 199 - 100 + 1 = 100 bytes.
    body += content.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1));
    body += "\r\n";
  }
  return body + "--" + boundary + "--";
}

TEST(RangesTest, AnswersOverAFile) {
  const std::string content = RangeContent(5000);
  File file(content);
  // One more than the sixteen ranges that are still answered in parts; beyond that the whole file
  // is sent.
  std::vector<std::pair<int64_t, int64_t>> seventeen(17, {0, 1});
  struct Row {
    const char* name;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    int status;
    // The parts of a 206 (one part: a plain partial body).
    std::vector<std::pair<int64_t, int64_t>> parts;
  };
  // A negative start counts from the end: -500 means 4500-4999, and -9000 is held at 0. The suffix
  // and open-end row asks for 500 + 4990 = 5490 bytes, more than the file has, so the whole file
  // goes out, as it does for 0-,0-. Reversed ends are swapped, and an end past the file is cut to
  // 4999.
  const std::vector<Row> rows = {
      {"no range", {}, 200, {}},
      {"one range", {{100, 199}}, 206, {{100, 199}}},
      {"overlapping ranges answered as given", {{0, 99}, {50, 149}}, 206, {{0, 99}, {50, 149}}},
      {"suffix and open end", {{-500, kRangeToEnd}, {10, kRangeToEnd}}, 200, {}},
      {"reversed", {{50, 10}}, 206, {{10, 50}}},
      {"suffix longer than the file", {{-9000, kRangeToEnd}}, 206, {{0, 4999}}},
      // A range that starts beyond the end is left out; none left: 416.
      {"running past the end", {{4990, 9999}, {6000, 7000}}, 206, {{4990, 4999}}},
      {"starting at the end", {{5000, kRangeToEnd}}, 416, {}},
      {"every range beyond the end", {{6000, 7000}, {5000, 5001}}, 416, {}},
      {"0-,0- repeats the file", {{0, kRangeToEnd}, {0, kRangeToEnd}}, 200, {}},
      {"seventeen ranges", seventeen, 200, {}},
      {"sixteen ranges", std::vector<std::pair<int64_t, int64_t>>(16, {0, 1}), 206,
       std::vector<std::pair<int64_t, int64_t>>(16, {0, 1})},
  };
  for (const Row& row : rows) {
    // The bytes must not depend on the buffer. 512 and 1000 are far below the 5000 bytes of the
    // file, so heads, part lines and file data meet the buffer's end at different places.
    for (const std::size_t buffer_size : {std::size_t{512}, std::size_t{1000}, kFileBufferSize}) {
      SCOPED_TRACE(std::string(row.name) + " buffer " + std::to_string(buffer_size));
      // Each run needs a fresh request, because answering changes it: the ranges are resolved in
      // place, and the boundary and the reply length are stored in it.
      auto request = FileRequest(content.size());
      request->ranges = row.ranges;
      const RangeAnswer answer = Send(*request, file.fd(), buffer_size);
      ASSERT_TRUE(answer.ok);
      EXPECT_EQ(answer.head.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status));
      // The length is announced before the data is streamed, so it has to be worked out in
      // advance, including the part lines and the closing delimiter.
      EXPECT_EQ(AnnouncedLength(answer.head), answer.body.size());
      if (row.status == 200) {
        EXPECT_EQ(answer.body, content);
      } else if (row.status == 416) {
        EXPECT_EQ(answer.body, "");
        EXPECT_NE(answer.head.find("Content-Range: bytes */5000\r\n"), std::string::npos) << answer.head;
      } else if (row.parts.size() == 1) {
        // A single range is sent bare, with its Content-Range in the main head and no boundary
        // around it.
        const auto [start, end] = row.parts[0];
        EXPECT_EQ(answer.body, content.substr(start, end - start + 1));
        EXPECT_NE(
            answer.head.find("Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(end) + "/5000\r\n"),
            std::string::npos);
      } else {
        ASSERT_EQ(answer.boundary.size(), 32U);
        EXPECT_EQ(answer.boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_NE(answer.head.find("Content-Type: multipart/byteranges; boundary=" + answer.boundary + "\r\n"),
                  std::string::npos);
        // The boundary differs from answer to answer, so the expected body is built with the one
        // left in the request.
        EXPECT_EQ(answer.body, Multipart(content, answer.boundary, row.parts));
      }
    }
  }
}

TEST(RangesTest, ConditionalHeadersAgainstTheFileTime) {
  const std::string content = RangeContent(5000);
  File file(content);
  struct Row {
    const char* name;
    int64_t if_modified_since;
    int64_t if_unmodified_since;
    int64_t if_range;
    bool head_request;
    int status;
    bool whole_body;
  };
  // A zero stands for a header that was not sent. Equal times count as unmodified in all three
  // conditions; one second earlier turns 304 into a range answer, a range answer into 412, and
  // makes If-Range drop the range and send the whole file.
  const Row rows[] = {
      {"modified since, equal", kRangeFileTime, 0, 0, false, 304, false},
      {"modified since, earlier", kRangeFileTime - 1, 0, 0, false, 206, false},
      {"unmodified since, equal", 0, kRangeFileTime, 0, false, 206, false},
      {"unmodified since, earlier", 0, kRangeFileTime - 1, 0, false, 412, false},
      {"if-range equal", 0, 0, kRangeFileTime, false, 206, false},
      {"if-range earlier", 0, 0, kRangeFileTime - 1, false, 200, true},
      {"HEAD writes the head only", 0, 0, 0, true, 206, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto request = FileRequest(content.size());
    // Each row asks for the same ten bytes, so a 206 means that the conditions let the range
    // through.
    request->ranges = {{10, 19}};
    request->if_modified_since = row.if_modified_since;
    request->if_unmodified_since = row.if_unmodified_since;
    request->if_range = row.if_range;
    if (row.head_request) request->method_flags = kMethodHead;
    const RangeAnswer answer = Send(*request, file.fd(), 512);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.head.substr(0, 12), "HTTP/1.1 " + std::to_string(row.status));
    // The announced length is not compared here: a HEAD answer names the length of a body that is
    // not sent.
    if (row.status == 304 || row.status == 412 || row.head_request) {
      EXPECT_EQ(answer.body, "");
    } else {
      EXPECT_EQ(answer.body, row.whole_body ? content : content.substr(10, 10));
      EXPECT_EQ(AnnouncedLength(answer.head), answer.body.size());
    }
  }
}

TEST(RangesTest, EmptyFileAnswersWholeAndEmpty) {
  File file("");
  auto request = FileRequest(0);
  // No range can be met in an empty file, yet the answer is 200 with length 0 and not the 416 that
  // a range beyond the end of a longer file gets.
  request->ranges = {{0, 10}, {-5, kRangeToEnd}};
  const RangeAnswer answer = Send(*request, file.fd(), 512);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.head.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(answer.head.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(answer.body, "");
}

TEST(RangesTest, FailedSendOrReadAnswersFalse) {
  const std::string content = RangeContent(5000);
  File file(content);
  // The failures hit the first write, the second and one in mid-stream. The two ranges hold 100 +
  // 4800 = 4900 bytes, so a buffer of 512 needs more than five writes and the last case does
  // occur.
  for (const int fail_from : {1, 2, 5}) {
    SCOPED_TRACE(fail_from);
    auto request = FileRequest(content.size());
    request->ranges = {{0, 99}, {200, 4999}};
    EXPECT_FALSE(Send(*request, file.fd(), 512, fail_from).ok);
  }
  auto bad_descriptor = FileRequest(content.size());
  EXPECT_FALSE(Send(*bad_descriptor, -1, 512).ok);
  // The file is shorter than the length the caller announced.
  auto short_file = FileRequest(content.size() + 10);
  // The head has promised 5010 bytes when the file ends after 5000. A false result tells the
  // caller that the answer is incomplete, so the connection cannot carry on as if it were whole.
  EXPECT_FALSE(Send(*short_file, file.fd(), 512).ok);
}

TEST(RangesTest, DecisionForAFileInMemory) {
  HttpRequest request(false);
  request.last_modified = kRangeFileTime;
  request.ranges = {{0, 99}, {200, kRangeToEnd}};
  FixedSite site;
  // Takes the size alone and neither reads nor sends, which is why a file held in memory can use
  // the same decision.
  const RangeDecision decision = DecideRanges(request, 1000, &site);
  EXPECT_EQ(decision.status, 206);
  // The open end is resolved in the request itself: 200 to the end of 1000 bytes becomes 200-999,
  // and whoever copies the data can rely on plain offsets.
  EXPECT_EQ(request.ranges, (std::vector<std::pair<int64_t, int64_t>>{{0, 99}, {200, 999}}));
  EXPECT_EQ(request.range_total, 1000U);
  // Two parts with their lines, and the closing.
  const std::string body = Multipart(std::string(1000, 'x'), request.byteranges_boundary, request.ranges);
  // The helper writes a type line of 26 bytes into each part, but this request has no type. Two
  // parts therefore make the real length 52 bytes shorter. The content is all "x" since only its
  // size counts.
  EXPECT_EQ(request.reply_length, body.size() - std::string("Content-Type: text/plain\r\n").size() * 2);
  EXPECT_EQ(decision.part_headers, "\r\n");  // nothing names the type of this request
}

}  // namespace
}  // namespace vantorel
