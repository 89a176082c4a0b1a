#pragma once
// A handler that the listener registry offers a request head before any site
// sees it (the ACME http-01 answer), registered by path.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace NSquemot {
class Socket;
}

namespace vantorel {

class ListenerRegistry;

// Bits of the answer of UrlHandler::Handle; 0: the request goes on to the
// site.
inline constexpr uint8_t kHandlerAnswered = 0x40;  // the connection is finished
inline constexpr uint8_t kHandlerDeclined = 0x80;  // as if no handler matched

class UrlHandler {
 public:
  // `host`: the only Host header answered; none answers every host.
  UrlHandler(ListenerRegistry* owner, std::string path, std::optional<std::string> host)
      : owner_(owner), path_(std::move(path)), host_(std::move(host)) {}
  UrlHandler(const UrlHandler&) = delete;
  UrlHandler& operator=(const UrlHandler&) = delete;
  virtual ~UrlHandler() = default;

  // True when the handler has no host; false when it has one and the request
  // (`host` null) has none; otherwise whether both hosts are equal byte for
  // byte (letter case included).
  virtual bool Match(const char* head, std::size_t head_length, const char* host) const;
  // Offered the connection after `head` (`head_length` bytes read, within
  // `head_capacity`) matched; `response` is the caller's answer buffer,
  // `host` the request's lower-cased host or null. Answers a bit set of
  // kHandlerAnswered and kHandlerDeclined. The base counts the hit and
  // answers 0.
  virtual uint8_t Handle(NSquemot::Socket& connection, char* head, std::size_t head_capacity, std::size_t head_length,
                         char* response, std::size_t response_capacity, const char* host);

  ListenerRegistry* Owner() const { return owner_; }
  const std::string& Path() const { return path_; }
  const std::optional<std::string>& Host() const { return host_; }
  uint32_t Hits() const { return hits_.load(std::memory_order_relaxed); }

 protected:
  void CountHit() { hits_.fetch_add(1, std::memory_order_relaxed); }

 private:
  ListenerRegistry* owner_;  // not owned
  std::string path_;
  std::optional<std::string> host_;
  std::atomic<uint32_t> hits_{0};
};

}  // namespace vantorel
