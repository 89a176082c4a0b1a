#pragma once
// A clock the test sets and a random source that hands out scripted bytes
// (each draw takes the next script entry, repeated over the draw's length,
// or counts up once the script is used), so that tests choose when texts
// collide and what they decode to.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "users/oauth_sources.h"

namespace vantorel::test_support {

class ScriptedOAuthSources {
 public:
  ScriptedOAuthSources()
      : sources_{[this] { return now_.load(); },
                 [this](void* area, std::size_t count) {
                   const std::lock_guard<std::mutex> lock(mutex_);
                   const unsigned char byte =
                       next_ < script_.size() ? script_[next_] : static_cast<unsigned char>(0x80 + next_);
                   ++next_;
                   std::memset(area, byte, count);
                   draws_.push_back(byte);
                 }} {}

  const OAuthSources& sources() const { return sources_; }
  void set_now(int64_t now) { now_ = now; }
  // The bytes the next draws fill with, one per draw.
  void Script(std::vector<unsigned char> bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(bytes);
    next_ = 0;
  }
  std::size_t draws() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return draws_.size();
  }

 private:
  std::atomic<int64_t> now_{1'000'000};
  std::mutex mutex_;
  std::vector<unsigned char> script_;  // guarded by mutex_
  std::size_t next_ = 0;               // guarded by mutex_
  std::vector<unsigned char> draws_;   // guarded by mutex_
  OAuthSources sources_;
};

}  // namespace vantorel::test_support
