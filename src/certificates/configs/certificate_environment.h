#pragma once
// What the certificate operations work with besides the configuration: the
// listener registry (its configuration map, lock words, certificate flag,
// earliest renewal time and TLS callbacks), the issuer of source 2, the
// housekeeping loop's wake event and wait, the file calls of the key-file
// writes, and the clock and the sleep between tries to take the certificate
// flag. Tests replace any of them; the defaults are the process's own.
#include <chrono>
#include <cstdint>
#include <functional>

namespace NSquemot {
class FileReplaceCalls;
}

namespace vantorel {

class CertificateIssuer;
class ListenerRegistry;
class RenewalSignals;

// How long a registration waits before it tries again to find the
// certificate flag free.
inline constexpr std::chrono::milliseconds kCertificateFlagRetryWait{10000};

struct CertificateEnvironment {
  // The process's registry, issuer, signals, file calls, wall clock and sleep.
  CertificateEnvironment();
  explicit CertificateEnvironment(ListenerRegistry& registry);

  ListenerRegistry* registry;
  CertificateIssuer* issuer;
  RenewalSignals* renewal_signals;
  const NSquemot::FileReplaceCalls* file_calls;
  // Seconds since 1970 (UTC).
  std::function<int64_t()> clock;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds flag_retry_wait = kCertificateFlagRetryWait;
};

}  // namespace vantorel
