#pragma once
// Failed logins counted per folded login name (or client id) and per peer
// address over a sliding window, in a bounded table. Once a name or an
// address has failed too often, checks for it are refused unrun (429 with
// Retry-After) until the window frees a slot. Shared by every worker of a
// site.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vantorel {

struct FailedLoginLimits {
  int64_t window_seconds = int64_t{15} * 60;
  uint32_t per_name = 10;
  uint32_t per_address = 30;
  // Names and addresses tracked at most; the oldest go first.
  std::size_t capacity = 4096;
};

class FailedLoginLimiter {
 public:
  explicit FailedLoginLimiter(FailedLoginLimits limits = {}) : limits_(limits) {}
  FailedLoginLimiter(const FailedLoginLimiter&) = delete;
  FailedLoginLimiter& operator=(const FailedLoginLimiter&) = delete;

  // Seconds until a check for `name` (empty: none) from `address` (IPv4,
  // network order) may run; 0 when it may run now.
  [[nodiscard]] int64_t RefusedFor(std::string_view name, uint32_t address, int64_t now);
  // A failed check; true when this failure tripped a limit (logged once by
  // the caller).
  bool RecordFailure(std::string_view name, uint32_t address, int64_t now);
  // A successful check clears the name's count.
  void RecordSuccess(std::string_view name);

  // New limits (the settings were read again); counts already made stay.
  void SetLimits(const FailedLoginLimits& limits);
  // Names and addresses tracked now.
  std::size_t TrackedCount();

 private:
  struct Track {
    std::deque<int64_t> failures;  // oldest first, at most the limit
    std::list<std::string>::iterator age;
  };

  // "n" + the folded name or "a" + the address bytes.
  static std::string NameKey(std::string_view name);
  static std::string AddressKey(uint32_t address);
  // Seconds until `key` has a free slot; 0 when it has one. Drops failures
  // that left the window.
  int64_t WaitFor(const std::string& key, uint32_t limit, int64_t now);
  // Adds a failure; true when the track reached `limit` with it.
  bool Add(const std::string& key, uint32_t limit, int64_t now);

  std::mutex mutex_;
  FailedLoginLimits limits_;                       // guarded by mutex_
  std::unordered_map<std::string, Track> tracks_;  // guarded by mutex_
  std::list<std::string> ages_;                    // least recently failed first; guarded by mutex_
};

}  // namespace vantorel
