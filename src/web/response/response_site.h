#pragma once
// What the answer writers read of their web site: the retry time of a 503,
// the keep-alive time-out, the CORS and realm settings, the MIME table, the
// clock and the byte counters. The web server object implements it; tests
// and the composition root's stand-in fill one of their own.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vantorel {

class ResponseSite {
 public:
  ResponseSite() = default;
  ResponseSite(const ResponseSite&) = delete;
  ResponseSite& operator=(const ResponseSite&) = delete;
  virtual ~ResponseSite() = default;

  // Current time, UTC seconds.
  virtual int64_t Now() const = 0;
  // The MIME type of `extension` (without its dot, any case); null when none.
  virtual std::shared_ptr<const std::string> FindMimeType(std::u16string_view extension) const = 0;

  // A 503's Retry-After: the time the site serves again (UTC seconds, 0 =
  // unknown) and the delay in seconds (0 = unknown). The instance's main
  // loop counts them down while answers read them.
  std::atomic<int64_t> retry_time{0};
  std::atomic<int32_t> retry_delay{0};
  uint16_t keepalive_timeout = 5;
  // The instance has an `allow_cors` setting; `cors_any` when it is "*".
  bool allow_cors = false;
  bool cors_any = false;
  // The realm of Basic authentication (`authmessage`).
  std::string authmessage;

  // Reply bytes by kind of answer, and the bytes streamed from files.
  std::atomic<uint64_t> actions_bytes{0};
  std::atomic<uint64_t> service_bytes{0};
  std::atomic<uint64_t> out_file_bytes{0};
  std::atomic<uint64_t> other_bytes{0};
  std::atomic<uint64_t> streamed_bytes{0};
};

}  // namespace vantorel
