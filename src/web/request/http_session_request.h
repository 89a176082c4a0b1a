#pragma once
// The web server's request and connection as the users, the sessions and
// the actions read and mark them: a view of one HttpRequest and of the
// socket it came on, made for the length of one answer.
#include <cstdint>
#include <span>
#include <string_view>

#include "actions/action_frame.h"
#include "foundation/net/socket.h"
#include "web/request/http_request.h"

namespace vantorel {

class HttpSessionRequest final : public ActionHttpRequest {
 public:
  // `socket`: the connection the request came on, watched by ClientGone
  // while the request waits; none for a request that is not answered there.
  explicit HttpSessionRequest(HttpRequest& request, const NSquemot::Socket* socket = nullptr)
      : request_(request), socket_(socket) {}

  std::string_view RequestCookie(std::string_view name) const override;
  void SetAuthMethodCookie(uint8_t kind, bool single) override { request_.SetAuthMethodCookie(kind, single); }
  [[nodiscard]] bool ReadSessionCookie(NSquemot::RequestContext& context) override {
    return request_.ReadSessionCookie(context);
  }
  bool HasResponseCookie(std::string_view name) const override;
  void AddResponseCookie(std::string_view name, std::string_view value, std::string_view attributes) override;
  std::string_view Header(std::string_view name) const override;
  std::string_view RequestText() const override;
  bool HasLoginElement() const override;
  std::span<const uint8_t> Proof() const override {
    return {request_.supplied_digest.data(), request_.supplied_digest_length};
  }
  std::span<const uint8_t> RequestDigest() const override { return request_.request_digest; }
  uint8_t Flags() const override { return flags_; }
  void SetFlags(uint8_t bits) override { flags_ |= bits; }
  // Whether the peer has closed its side of the connection or the
  // connection failed; false without a socket. A request is answered on the
  // thread that reads its connection, so only a waiting request asks.
  bool ClientGone() const override;
  void SetLiveSwitch() override { live_switch_ = true; }
  bool LiveSwitch() const override { return live_switch_; }

 private:
  HttpRequest& request_;
  const NSquemot::Socket* socket_;
  uint8_t flags_ = 0;
  bool live_switch_ = false;
};

class SocketClientConnection final : public ActionClientConnection {
 public:
  explicit SocketClientConnection(NSquemot::Socket& socket) : socket_(socket) {}

  [[nodiscard]] bool PeerAddress(sockaddr_storage& address) const override;
  bool IsTls() const override { return socket_.Kind() != 0; }
  [[nodiscard]] bool LocalAddress(sockaddr_storage& address) const override;

 private:
  NSquemot::Socket& socket_;
};

}  // namespace vantorel
