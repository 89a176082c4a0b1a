#pragma once
// The certificate pass of the housekeeping loop: reloads chain files that
// changed on disk, renews due certificates whose source allows it, warns
// hourly about due ones it may not renew, swaps the new contexts in place so
// that the hosts are served the new certificates at once, and paces the loop
// by the earliest renewal time.
//
// A renewal that fails, and a due certificate that may only be warned about,
// wait kRenewalRetrySeconds before the next attempt (or warning), whatever
// runs the pass; that time counts toward the earliest renewal time. A chain
// file that changed but does not load keeps the old certificate in service
// and is reported once per modification time.
#include <cstdint>
#include <limits>

namespace vantorel {

struct CertificateEnvironment;

// The loop's wait while another certificate operation holds the flag.
inline constexpr uint32_t kCertificateBusyWait = 10000;
// The pass never leaves the loop a shorter wait than this.
inline constexpr uint32_t kShortestRenewalWait = 1000;
// The answer when no configuration is left.
inline constexpr int64_t kNoRenewalDue = std::numeric_limits<int64_t>::max();

// Unforced before the registry's earliest renewal time, only paces the loop.
// Answers the milliseconds from `now` (seconds) to the earliest renewal time
// (kNoRenewalDue without any configuration that has files), or kCertificateBusyWait when
// another certificate operation holds the flag (the loop's wait is then set
// to it). Otherwise a shorter time than the loop's wait becomes its wait, but
// never less than kShortestRenewalWait; a time beyond 32 bits of
// milliseconds leaves the wait alone.
int64_t RenewCertificates(const CertificateEnvironment& environment, int64_t now, bool forced);

}  // namespace vantorel
