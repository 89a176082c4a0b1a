/*
 * Implements the certificate flag as an atomic word whose acquire on taking pairs with the release
 * on freeing.
 */
#include "certificates/configs/certificate_flag.h"

#include <thread>

#include "certificates/configs/certificate_environment.h"
#include "certificates/listeners/listener_registry.h"

namespace vantorel {

bool TryTakeCertificateFlag(std::atomic<uint16_t>& flag) {
  uint16_t expected = 0;
  return flag.compare_exchange_strong(expected, 1, std::memory_order_acquire);
}

void TakeCertificateFlag(std::atomic<uint16_t>& flag) {
  while (!TryTakeCertificateFlag(flag)) std::this_thread::yield();
}

void ReleaseCertificateFlag(std::atomic<uint16_t>& flag) { flag.store(0, std::memory_order_release); }

void LockRegistryWithFlagFree(const CertificateEnvironment& environment) {
  ListenerRegistry& registry = *environment.registry;
  for (;;) {
    registry.LockWritePreferred();
    if (TryTakeCertificateFlag(registry.CertificateFlag())) {
      // Only a probe: the flag is given back at once.
      ReleaseCertificateFlag(registry.CertificateFlag());
      return;
    }
    // Unlocked before the sleep, because RegisterHostCertificate needs the write lock while it
    // holds the flag.
    registry.UnlockWrite();
    environment.sleep(environment.flag_retry_wait);
  }
}

}  // namespace vantorel
