/*
 * Fills an environment with the process-wide objects; the default constructor delegates to the one
 * that takes a registry, which keeps only its address, so the registry must outlive the
 * environment.
 */
#include "certificates/configs/certificate_environment.h"

#include <ctime>
#include <thread>

#include "certificates/configs/certificate_issuer.h"
#include "certificates/configs/renewal_signals.h"
#include "certificates/listeners/listener_registry.h"
#include "platform/file_replacement.h"

namespace vantorel {

CertificateEnvironment::CertificateEnvironment() : CertificateEnvironment(ProcessListenerRegistry()) {}

// flag_retry_wait is absent from the list and keeps its default from the declaration.
CertificateEnvironment::CertificateEnvironment(ListenerRegistry& registry)
    : registry(&registry),
      issuer(&ProcessCertificateIssuer()),
      renewal_signals(&ProcessRenewalSignals()),
      file_calls(&NSquemot::SystemFileReplaceCalls()),
      clock([] { return static_cast<int64_t>(std::time(nullptr)); }),
      sleep([](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }) {}

}  // namespace vantorel
