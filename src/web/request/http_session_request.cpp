/*
 * Adapts one HttpRequest and its socket to the interfaces through which actions read requests and
 * connections. Reads answer with views into the request or with empty values when something is
 * absent, so results must not outlive it. Writes go straight into the request, where the answer's
 * cookies are collected. SocketClientConnection copies the socket's addresses into generic
 * storage.
 */
#include "web/request/http_session_request.h"

#include <poll.h>

#include <cstring>
#include <string>
#include <utility>

namespace vantorel {

// A missing cookie and one with an empty value both answer an empty view.
std::string_view HttpSessionRequest::RequestCookie(std::string_view name) const {
  for (const auto& [cookie, value] : request_.request_cookies) {
    if (cookie == name) return value;
  }
  return {};
}

bool HttpSessionRequest::HasResponseCookie(std::string_view name) const {
  return request_.output_cookies.contains(std::string(name));
}

// "Path=/; HttpOnly; Max-Age=60" sets two flags and keeps "Max-Age=60" as text. Matching is exact,
// so "path=/" is kept as text too.
void HttpSessionRequest::AddResponseCookie(std::string_view name, std::string_view value, std::string_view attributes) {
  // The head writer adds Secure only on a TLS connection; the other known
  // attributes become its flags so that each is written once.
  Cookie cookie;
  cookie.value = std::string(value);
  while (!attributes.empty()) {
    const std::size_t end = attributes.find(';');
    std::string_view attribute = attributes.substr(0, end);
    // Behind the last ';' nothing is left, which ends the loop.
    attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
    while (!attribute.empty() && attribute.front() == ' ') attribute.remove_prefix(1);
    if (attribute.empty()) continue;
    if (attribute == "Path=/") {
      cookie.flags |= kCookiePath;
    } else if (attribute == "HttpOnly") {
      cookie.flags |= kCookieHttpOnly;
    } else if (attribute == "Secure") {
      cookie.flags |= kCookieSecure;
    } else if (attribute == "SameSite=Lax") {
      cookie.same_site = SameSite::kLax;
    } else if (attribute == "SameSite=Strict") {
      cookie.same_site = SameSite::kStrict;
    } else {
      cookie.attributes.emplace_back(attribute);
    }
  }
  // A later cookie of the same name replaces the earlier one.
  request_.output_cookies[std::string(name)] = std::move(cookie);
}

std::string_view HttpSessionRequest::Header(std::string_view name) const {
  const char* value = request_.Header(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

std::string_view HttpSessionRequest::RequestText() const {
  // A request without a body is read from its query instead.
  if (request_.body != nullptr && request_.content_length > 0) {
    return {request_.body.get(), static_cast<std::size_t>(request_.content_length)};
  }
  return request_.raw_query;
}

bool HttpSessionRequest::HasLoginElement() const {
  if (request_.request_document == nullptr) return false;
  const QDomElement root = request_.request_document->firstChildElement();
  return !root.isNull() && !root.firstChildElement(QStringLiteral("login")).isNull();
}

bool SocketClientConnection::PeerAddress(sockaddr_storage& address) const {
  if (!socket_.HasPeerAddress()) return false;
  // Only sizeof(sockaddr_in) bytes are copied, so the rest is zeroed first.
  address = sockaddr_storage{};
  std::memcpy(&address, &socket_.PeerAddress(), sizeof(sockaddr_in));
  return true;
}

bool SocketClientConnection::LocalAddress(sockaddr_storage& address) const {
  sockaddr_in local{};
  // On failure the caller's `address` is left untouched.
  if (!socket_.LocalAddress(&local)) return false;
  address = sockaddr_storage{};
  std::memcpy(&address, &local, sizeof local);
  return true;
}

bool HttpSessionRequest::ClientGone() const {
  if (socket_ == nullptr || !socket_->IsOpen()) return false;
  // Only the peer's close or an error: bytes the client sends ahead stay
  // for the connection's next read.
  pollfd handle{socket_->Handle(), POLLRDHUP, 0};
  // The zero timeout makes this a check without waiting; a failed poll counts as "not gone".
  if (poll(&handle, 1, 0) <= 0) return false;
  // Poll reports POLLHUP, POLLERR and POLLNVAL without being asked for them.
  return (handle.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace vantorel
