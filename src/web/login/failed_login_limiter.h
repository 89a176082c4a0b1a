#pragma once
// Failed logins counted per folded login name (or client id) and per peer
// address over a sliding window, in a bounded table. Once a name or an
// address has failed too often, checks for it are refused unrun (429 with
// Retry-After) until the window frees a slot. Shared by every worker of a
// site.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantorel {

struct FailedLoginLimits {
  int64_t window_seconds = 15 * 60;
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

 private:
  FailedLoginLimits limits_;
};

}  // namespace vantorel
