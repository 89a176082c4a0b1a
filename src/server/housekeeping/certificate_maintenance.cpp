/*
 * Runs certificate renewal for the housekeeping loop and builds the process-wide objects it needs,
 * each on first use.
 */
#include "server/housekeeping/certificate_maintenance.h"

#include "certificates/renewal/certificate_renewal.h"

namespace vantorel {

int64_t CertificateMaintenance::RenewCertificates(int64_t now, bool forced) {
  return vantorel::RenewCertificates(environment_, now, forced);
}

const CertificateEnvironment& ProcessCertificateEnvironment() {
  // Built before the environment, which keeps a plain pointer to it; being static, it stays valid
  // for later renewal passes.
  static HousekeepingRenewalSignals signals(HousekeepingWait(), ProcessHousekeepingEvent());
  static const CertificateEnvironment environment = [] {
    CertificateEnvironment process;
    process.renewal_signals = &signals;
    return process;
  }();
  return environment;
}

HttpMaintenance& ProcessHttpMaintenance() {
  static CertificateMaintenance maintenance(ProcessCertificateEnvironment(), ProcessPoolAgingMaintenance());
  return maintenance;
}

}  // namespace vantorel
