// The writers answering real clients over the loopback: a small server reads
// requests with the intake's parser and answers with the response head, the
// range streamer and the content lines; curl and python3 read the answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/identity/request_context.h"
#include "foundation/net/socket.h"
#include "foundation/text/utf.h"
#include "foundation/time/http_date.h"
#include "temporary_directory.h"
#include "web/request/request_parser.h"
#include "web/response/ranges.h"
#include "web/response/response_head.h"

namespace vantorel {
namespace {

// Uses the real clock, since the files and clients here are real too, and knows one type: txt is
// text/plain, while other extensions give a null pointer.
class ClockSite final : public ResponseSite {
 public:
  int64_t Now() const override { return static_cast<int64_t>(std::time(nullptr)); }
  std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const override {
    return extension == u"txt" ? text_ : nullptr;
  }

 private:
  std::shared_ptr<const std::string> text_ = std::make_shared<const std::string>("text/plain");
};

// Mixes letters outside ASCII, blanks and the punctuation that stays unescaped, so a round trip
// through a client covers both escaped and plain characters.
const char16_t kDownloadName[] = u"P\u0159\u00edli\u0161 \u017elu\u0165ou\u010dk\u00fd k\u016f\u0148 -._~.txt";

// Reads in binary, so the CR LF pairs of a saved head survive. A file that cannot be opened gives
// an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Answers one request per connection until stopped; keeps the heads it sent.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string file) : file_(std::move(file)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t length = sizeof address;
    // The port was left at zero in bind, so the kernel picked a free one; getsockname tells which.
    // Parallel test runs therefore don't collide.
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
    struct stat info {};
    ::stat(file_.c_str(), &info);
    // Whole seconds, the same resolution as an HTTP date, so a date formatted from this value
    // compares equal when a client sends it back.
    modified_ = info.st_mtime;
    // The thread starts last, when the listener, port and file time are set; Run and Serve read
    // them without a lock. Clients may connect at once, because listen already queues them.
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackServer() {
    // The order matters: Run has to see the flag and end before the listener is closed, or it
    // would poll a descriptor that is closed and perhaps already reused.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + "/" + path; }
  int64_t modified() const { return modified_; }
  // Returns a copy under the lock. Serve stores the head before it sends the answer, so once a
  // client has its reply, the head of that reply is in place.
  std::string LastHead() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_head_;
  }

 private:
  void Run() {
    while (!stop_) {
      pollfd wait{listener_, POLLIN, 0};
      // The timeout of 50 ms bounds how long the destructor waits, as the stop flag is looked at
      // between polls. A timeout and a failed poll both just go round again.
      if (::poll(&wait, 1, 50) <= 0) continue;
      const int handle = ::accept(listener_, nullptr, nullptr);
      if (handle < 0) continue;
      Serve(handle);
    }
  }

  // Handles one connection from start to end on the server's only thread, so requests never
  // overlap. One request is read and answered, and then the connection is closed.
  void Serve(int handle) {
    NSquemot::Socket socket(nullptr);
    socket.Attach(handle, sockaddr_in{});
    RequestSite site;
    HttpRequestQueue queue;
    NSquemot::RequestContext identity(nullptr);
    PendingInput pending;
    uint8_t keep_alive = 0;
    char input[8192];
    // A request may arrive in several pieces. The parser is called for each one with the same
    // pending state until it queues a request; a client that leaves before that gets no answer.
    while (queue.Empty()) {
      const ssize_t count = ::recv(handle, input, sizeof input, 0);
      if (count <= 0) return;
      (void)ParseRequest(site, input, count, queue, nullptr, identity, nullptr, pending, keep_alive);
    }
    std::unique_ptr<HttpRequest> request = queue.TakeFront();
    const std::string path = NSquemot::ToUtf8(request->path);
    std::vector<char> buffer(kFileBufferSize);
    // Counts the bytes waiting in the buffer. Both branches leave their unsent rest there, and the
    // write at the end sends it.
    std::size_t cursor = 0;
    if (path == "file.txt") {
      const int fd = ::open(file_.c_str(), O_RDONLY);
      // Must equal the size of the file the fixture writes, since the announced length and the
      // range arithmetic rest on it. The file time is what conditional requests are compared with.
      request->reply_length = 5000;
      request->last_modified = modified_;
      const bool sent = SendRanges(&site_, fd, buffer.data(), buffer.size(), cursor, socket, *request, false);
      ::close(fd);
      EXPECT_TRUE(sent);
    } else {
      int status = 200;
      std::string body;
      // The digits after the seven characters of "status/" are the status, so "status/304" answers
      // 304. Other paths keep 200 unless a branch below changes it.
      if (path.rfind("status/", 0) == 0) status = std::stoi(path.substr(7));
      // A 302 deliberately gets no target here, so the head for a redirect status without one is
      // exercised as well.
      if (status == 303 || status == 301) request->redirect_target = "https://example.test/next?a=1";
      if (path == "cookies") {
        status = 204;
        request->output_cookies.emplace("plain", MakeCookie("a b,c", false));
        request->output_cookies.emplace("rauth", MakeCookie("0123456789ABCDEF", true));
        request->endpoint_flags |= kEndpointTls;  // as if on a TLS connection: Secure goes out
      }
      if (path == "download") {
        request->download_name = kDownloadName;
        body = "hello";
        request->reply_length = body.size();
      }
      // Gives a plain 200 a two-byte body so that its announced length is true. The download has
      // its own body by now, and the cookies answer is already a 204.
      if (status == 200 && body.empty()) {
        body = "ok";
        request->reply_length = 2;
        request->reply_type = "text/plain";
      }
      const std::size_t length =
          WriteResponseHead(buffer.data(), buffer.size(), status, request.get(), false, false, &site_, true);
      EXPECT_NE(length, 0U);
      cursor = length;
      // For a 404 the head writer has already put its own body behind the head, and the returned
      // length includes it. Nothing more may be appended.
      if (status != 404) {
        std::memcpy(buffer.data() + cursor, body.data(), body.size());
        cursor += body.size();
      }
      std::lock_guard<std::mutex> lock(mutex_);
      // Keeps the head alone, because that is what curl prints. For a 404 the built-in body is
      // taken off the length first.
      last_head_.assign(buffer.data(), length - (status == 404 ? kNotFoundBody.size() : 0));
    }
    // Streaming may have sent everything already, in which case nothing is left to write.
    if (cursor > 0) {
      EXPECT_EQ(socket.Write(buffer.data(), static_cast<int>(cursor)), static_cast<int>(cursor));
    }
    (void)socket.Close();
  }

  std::string file_;
  int listener_ = -1;
  int port_ = 0;
  int64_t modified_ = 0;
  ClockSite site_;
  // Atomic because the test's thread sets it while the server's thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::string last_head_;
};

// Runs a shell command; answers its standard output, or "(failed)".
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "(failed)";
  char chunk[4096];
  std::size_t count = 0;
  while ((count = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, count);
  // A command that ends with an error keeps its output behind the "(failed)" mark, so a comparison
  // fails and still shows what the command printed.
  return ::pclose(pipe) == 0 ? out : "(failed) " + out;
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests may use server_ without
    // checking it for null.
    if (::access("/usr/bin/curl", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0) {
      GTEST_SKIP() << "curl or /usr/bin/python3 missing";
    }
    content_.resize(5000);
    // The second term shifts the pattern after each 26 bytes: byte 26 is (182 + 1) % 26 = 1, a
    // "b", where i * 7 alone would give "a" again. A range that is off by a whole row therefore
    // shows. Letters only also means no line breaks to confuse a MIME parser.
    for (std::size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    file_ = directory_.Write("file.txt", content_);
    server_ = std::make_unique<LoopbackServer>(file_);
  }

  // The order of the members counts: server_ is declared last and so destroyed first, which ends
  // its thread before the directory and the paths go.
  test_support::TemporaryDirectory directory_;
  std::string content_;
  std::string file_;
  std::unique_ptr<LoopbackServer> server_;
};

TEST_F(LoopbackTest, CurlReadsEveryHeadAsSent) {
  for (const char* path : {"status/200", "status/204", "status/303", "status/301", "status/304", "status/401",
                           "status/404", "status/412", "status/503", "status/302"}) {
    SCOPED_TRACE(path);
    // curl prints the received head to standard output and discards the body. It is not told to
    // follow redirects, so a 301 or 303 gives one head, and the comparison is byte for byte.
    const std::string heads = RunCommand("curl -s -D - -o /dev/null " + server_->Url(path));
    EXPECT_EQ(heads, server_->LastHead());
  }
}

TEST_F(LoopbackTest, CookieJarRecordsHttpOnlyAndSecure) {
  const std::string jar = directory_ / "jar";
  ASSERT_EQ(RunCommand("curl -s -o /dev/null -c " + jar + " " + server_->Url("cookies")), "");
  const std::string text = Slurp(jar);
  // The columns of the jar are domain, subdomains, path, secure, expiry, name and value. An expiry
  // of 0 marks a session cookie, and curl notes HttpOnly as a prefix of the domain.
  EXPECT_NE(text.find("#HttpOnly_127.0.0.1\tFALSE\t/\tTRUE\t0\trauth\t0123456789ABCDEF"), std::string::npos) << text;
  // The line break in front of the address proves that the plain cookie has no HttpOnly prefix.
  // Its blank and comma arrive unchanged.
  EXPECT_NE(text.find("\n127.0.0.1\tFALSE\t/\tTRUE\t0\tplain\ta b,c"), std::string::npos) << text;
}

TEST_F(LoopbackTest, TwoRangesReadByPythonsMimeParser) {
  const std::string head_file = directory_ / "head";
  const std::string body_file = directory_ / "body";
  // Head and body go to files, so a successful run prints nothing and the empty string is the
  // expected output.
  ASSERT_EQ(
      RunCommand("curl -s -r 0-99,4000-4999 -D " + head_file + " -o " + body_file + " " + server_->Url("file.txt")),
      "");
  // The MIME parser finds the boundary in a Content-Type header, which curl saved apart from the
  // body. The script therefore puts that header in front of the body before parsing, and compares
  // each part with the slice its Content-Range names; the end is inclusive, hence the + 1.
  const std::string script = directory_.Write("parts.py", R"(import email, sys
head = open(sys.argv[1], 'rb').read().decode()
body = open(sys.argv[2], 'rb').read()
data = open(sys.argv[3], 'rb').read()
kind = [l.split(':', 1)[1].strip() for l in head.split('\r\n') if l.lower().startswith('content-type:')][0]
message = email.message_from_bytes(b'Content-Type: ' + kind.encode() + b'\r\n\r\n' + body)
for part in message.get_payload():
    start, end = part['Content-Range'].split(' ')[1].split('/')[0].split('-')
    assert part.get_payload(decode=True) == data[int(start):int(end) + 1], (start, end)
    print(start, end, part.get_content_type())
)");
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + script + " " + head_file + " " + body_file + " " + file_),
            "0 99 text/plain\n4000 4999 text/plain\n");
  EXPECT_NE(Slurp(head_file).find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos);
}

TEST_F(LoopbackTest, IfModifiedSinceAnswers304) {
  char date[40];
  // Uses the file's own time, the edge case: a file that is exactly as old as the client's date
  // counts as not modified.
  ASSERT_GT(NSquemot::FormatHttpDate(server_->modified(), date, sizeof date), 0);
  EXPECT_EQ(
      RunCommand("curl -s -o /dev/null -w '%{http_code}' -z '" + std::string(date) + "' " + server_->Url("file.txt")),
      "304");
  // The same request without the date is the control; it shows that the 304 came from the
  // condition.
  EXPECT_EQ(RunCommand("curl -s -o /dev/null -w '%{http_code}' " + server_->Url("file.txt")), "200");
}

TEST_F(LoopbackTest, PythonReadsTheEncodedDownloadName) {
  // The extended parameter is the one that arrives as a (charset, language,
  // value) triple.
  const std::string script = directory_.Write("name.py", R"(import email.utils, sys, urllib.request
answer = urllib.request.urlopen(sys.argv[1])
params = answer.headers.get_params(header='content-disposition')
extended = [v for k, v in params if k == 'filename' and isinstance(v, tuple)]
sys.stdout.buffer.write(email.utils.collapse_rfc2231_value(extended[0]).encode('utf-8'))
)");
  // The script writes raw UTF-8 without a line break, independent of the locale, so the output can
  // be compared with the name directly.
  EXPECT_EQ(RunCommand("/usr/bin/python3 " + script + " " + server_->Url("download")), NSquemot::ToUtf8(kDownloadName));
}

}  // namespace
}  // namespace vantorel
