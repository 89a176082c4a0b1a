// The connection's answer buffer: heads that do not fit behind what is
// buffered send it first, bodies larger than the buffer leave straight from
// the caller's memory, and a failed send is reported.
#include "web/response/response_output.h"

#include <gtest/gtest.h>

#include <string>

#include "recording_socket.h"

namespace vantorel {
namespace {

TEST(ResponseOutput, AHeadThatDoesNotFitSendsTheBufferAndIsWrittenAtItsStart) {
  struct Case {
    const char* name;
    std::size_t already;  // bytes buffered before the head
    int writes;           // sends by PutHead
    bool put;
  };
  constexpr std::size_t kCapacity = 512;
  const Case cases[] = {
      {"fits behind", 10, 0, true},
      {"sent first", kCapacity - 40, 1, true},
      {"empty buffer too small", 0, 0, false},
  };
  for (const Case& c : cases) {
    RecordingSocket socket;
    std::string buffer(c.already == 0 && !c.put ? 64 : kCapacity, '\0');
    std::size_t cursor = c.already;
    ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
    HttpRequest request(false);
    request.protocol_flags = kProtocolHttp11;
    request.target_flags = kTargetHost;
    EXPECT_EQ(output.PutHead(404, &request, false, nullptr, false), c.put) << c.name;
    EXPECT_EQ(socket.writes, c.writes) << c.name;
    if (c.put) {
      const std::size_t head_start = c.writes == 0 ? c.already : 0;
      EXPECT_EQ(std::string(buffer.data() + head_start, 13), "HTTP/1.1 404 ") << c.name;
      EXPECT_EQ(socket.sent.size(), c.writes == 0 ? 0U : c.already) << c.name;
    }
  }
}

TEST(ResponseOutput, BodiesFillTheBufferAndLargeOnesLeaveInOneSend) {
  RecordingSocket socket;
  std::string buffer(100, '\0');
  std::size_t cursor = 0;
  ResponseOutput output(socket, buffer.data(), buffer.size(), cursor);
  ASSERT_TRUE(output.Put(std::string(60, 'a')));
  EXPECT_EQ(socket.writes, 0);
  // Fills the buffer, sends it, then the rest (more than a buffer) in one.
  ASSERT_TRUE(output.Put(std::string(40, 'b') + std::string(250, 'c')));
  EXPECT_EQ(socket.writes, 2);
  EXPECT_EQ(cursor, 0U);
  EXPECT_EQ(socket.sent, std::string(60, 'a') + std::string(40, 'b') + std::string(250, 'c'));

  socket.fail_from_write = socket.writes + 1;
  ASSERT_TRUE(output.Put("tail"));
  EXPECT_FALSE(output.Flush());
}

}  // namespace
}  // namespace vantorel
