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
  // Counts the hit and answers false (nothing handled).
  virtual bool Handle(NSquemot::Socket* connection, const char* head, std::size_t head_length);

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
