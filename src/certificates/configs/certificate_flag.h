#pragma once
// The registry's certificate flag: a 16-bit word taken with compare-and-swap
// 0 to 1, held across the slow work (file reading, key generation, orders)
// so that one certificate operation runs at a time. It is never waited for
// while the registry lock is held.
#include <atomic>
#include <cstdint>

namespace vantorel {

struct CertificateEnvironment;

// One try; true when taken.
[[nodiscard]] bool TryTakeCertificateFlag(std::atomic<uint16_t>& flag);
// Spins (yielding) until taken.
void TakeCertificateFlag(std::atomic<uint16_t>& flag);
void ReleaseCertificateFlag(std::atomic<uint16_t>& flag);

// Takes the registry's write lock (writer-preferring) at a moment when the
// certificate flag is free: while the flag is held it releases the lock,
// sleeps the environment's retry wait and tries again. Returns holding the
// write lock; the flag is not taken.
void LockRegistryWithFlagFree(const CertificateEnvironment& environment);

}  // namespace vantorel
