// The outgoing client's answer reader over any bytes, delivered through a
// socket pair: head, header lines, chunk framing, Content-Disposition and
// inflation. Whatever arrives, a failure leaves no partial body, a success
// never holds more than the size limit, and nothing is read past a buffer.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/net/socket.h"
#include "fuzz_expect.h"
#include "server_core/net/http_answer_reader.h"
#include "server_core/net/http_client_message.h"

namespace {

constexpr uint64_t kAnswerFuzzLimit = 65536;
// More than the socket pair buffers would block the single-threaded write.
constexpr std::size_t kAnswerFuzzInput = 100000;

// Takes the relayed cookies and checks their form.
class FuzzClientOwner final : public vantorel::HttpClientOwner {
 public:
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedHeaders() const override { return {}; }
  std::vector<std::pair<std::string_view, std::string_view>> ReceivedCookies() const override { return {}; }
  void AddAnswerHeaderLine(std::string line) override {
    Expect(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
           "a relayed line holds CR, LF or NUL");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kAnswerFuzzInput) return 0;
  int ends[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  const int buffer_size = 1 << 20;
  (void)setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
  (void)setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
  std::size_t written = 0;
  while (written < size) {
    const ssize_t sent = send(ends[1], data + written, size - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent <= 0) break;
    written += static_cast<std::size_t>(sent);
  }
  close(ends[1]);  // the peer closes after what it sent

  NSquemot::Socket socket(nullptr);
  socket.Attach(ends[0], sockaddr_in{});
  FuzzClientOwner owner;
  vantorel::HttpClientMessage message(0x09, 1, &owner);  // keep headers, take the owner's fields
  const vantorel::HttpDeadline deadline(2000);
  vantorel::HttpAnswerReader reader(socket, deadline);
  for (int heads = 0; heads < 4; ++heads) {
    if (reader.ReadHead() != vantorel::AnswerResult::kOk) break;
    Expect(reader.Head().size() <= vantorel::kHttpHeadBufferSize, "head past its buffer");
    vantorel::AnswerFacts facts;
    const bool redirect = heads % 2 == 1;
    if (vantorel::ParseAnswerHead(reader.Head(), redirect, message, facts) != vantorel::AnswerResult::kOk) break;
    Expect(facts.location.size() < vantorel::kRedirectBufferSize, "location past its buffer");
    if (facts.status == 100) {
      reader.DropHead();
      continue;
    }
    const uint64_t before = message.body.Available();
    const vantorel::AnswerResult result = reader.ReadBody(facts, message.body, kAnswerFuzzLimit);
    const uint64_t added = message.body.Available() - before;
    if (result != vantorel::AnswerResult::kOk) {
      Expect(added == 0, "a failed body left bytes behind");
      break;
    }
    Expect(added <= kAnswerFuzzLimit, "a body past the size limit");
    if (facts.coding == 0 && !facts.chunked && facts.content_length > 0) {
      Expect(added == facts.content_length, "a length body of another length");
    }
  }
  return 0;
}
