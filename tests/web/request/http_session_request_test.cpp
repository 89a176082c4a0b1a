// Whether a waiting request's client has gone: only the peer's close of its
// side counts, not bytes it sent ahead.
#include "web/request/http_session_request.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <functional>

#include "foundation/net/socket.h"
#include "web/request/http_request.h"

namespace vantorel {
namespace {

TEST(HttpSessionRequest, ClientGoneOnlyWhenThePeerClosed) {
  struct Case {
    const char* name;
    std::function<void(int peer)> act;  // on the client's end
    bool closes;                        // the act closes the client's end
    bool gone;
  };
  const Case cases[] = {
      {"an idle client", [](int /*peer*/) {}, false, false},
      {"a request sent ahead", [](int peer) { ASSERT_EQ(write(peer, "GET / HTTP/1.1\r\n", 16), 16); }, false, false},
      {"a client that shut its side", [](int peer) { ASSERT_EQ(shutdown(peer, SHUT_WR), 0); }, false, true},
      {"a closed client", [](int peer) { ASSERT_EQ(close(peer), 0); }, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data()), 0);
    NSquemot::Socket socket(nullptr);
    socket.Attach(ends[0], sockaddr_in{});
    HttpRequest request(false);
    const HttpSessionRequest watched(request, &socket);
    EXPECT_FALSE(watched.ClientGone());
    c.act(ends[1]);
    EXPECT_EQ(watched.ClientGone(), c.gone);
    if (!c.closes) (void)close(ends[1]);
  }
  HttpRequest request(false);
  EXPECT_FALSE(HttpSessionRequest(request).ClientGone()) << "no socket watched";
}

}  // namespace
}  // namespace vantorel
