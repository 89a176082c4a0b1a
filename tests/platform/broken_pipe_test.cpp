#include "platform/broken_pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace NSquemot {
namespace {

TEST(BrokenPipe, WriteToAGonePeerFailsWithEpipe) {
  ASSERT_TRUE(IgnoreBrokenPipe());
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  EXPECT_EQ(current.sa_handler, SIG_IGN);

  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  close(ends[1]);
  // A plain write, not a send with MSG_NOSIGNAL: without the ignored signal
  // this would end the test process.
  EXPECT_EQ(write(ends[0], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[0]);
}

}  // namespace
}  // namespace NSquemot
