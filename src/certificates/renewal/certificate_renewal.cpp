#include "certificates/renewal/certificate_renewal.h"

#include <algorithm>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/certificate_flag.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/certificate_status_line.h"
#include "certificates/configs/renewal_signals.h"
#include "certificates/configs/site_messages.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"

namespace vantorel {
namespace {

constexpr uint8_t kTakenOverFlags = kRegenerateKeyFlag | kKeyKindMask;
constexpr int64_t kMillisecondsPerSecond = 1000;

// One configuration the pass works on outside the registry lock: a copy with
// its own context reference, so nothing of the registered one is touched
// before the swap.
struct PassItem {
  SSL_CTX* key = nullptr;  // the registered configuration's context when read
  CertificateConfig copy;
  // A changed chain file: its time, and what the registered configuration
  // wants of the certificate.
  int64_t changed_file_time = 0;
  CertificateParams wanted;
  // A changed file that does not load falls back to the renewal it was due
  // for; the copy's context is then the registered one.
  std::optional<CertificateConfig> renewal;
  // Outcome, put into the registered configuration under the write lock.
  bool swap = false;
  std::optional<int64_t> retry_time;
  std::optional<int64_t> refused_file_time;
};

// A due certificate of source 0: the hourly warning.
struct Warning {
  SSL_CTX* key = nullptr;
  std::set<ListenerSite*> sites;
  std::string line;
};

std::string WarningLine(const CertificateConfig& configuration) {
  const auto end = static_cast<std::time_t>(configuration.not_after);
  std::tm fields{};
  (void)localtime_r(&end, &fields);  // a time_t always breaks down
  return CertificateStatusLine(fields, configuration.lead_days, 0);
}

// Makes new files for the copy by its source and loads them. The copy's
// names are cleared first: the new certificate brings its own.
bool Renew(const CertificateEnvironment& environment, CertificateConfig& copy, int64_t now, bool* still_due) {
  const CertificateParams parameters = copy;
  copy.ClearNames();
  copy.file_time = 0;
  if (!copy.Issue(environment, parameters) || !copy.RefreshFileTime()) return false;
  return copy.Inspect(environment, parameters, now, still_due);
}

// Runs the slow work of one item; answers nothing, the outcome is in the item.
void Work(const CertificateEnvironment& environment, PassItem& item, int64_t now) {
  bool still_due = false;
  if (item.changed_file_time != 0) {
    item.copy.ClearNames();
    item.copy.file_time = item.changed_file_time;
    if (item.copy.Inspect(environment, item.wanted, now, &still_due)) {
      item.swap = true;
      item.retry_time = 0;
      return;
    }
    // The old certificate stays in service; the same file is not tried (nor
    // reported) again until it changes.
    LogToSites(item.copy.sites, kMsgCertificateRefused, item.copy.chain_file.c_str());
    item.refused_file_time = item.changed_file_time;
    if (!item.renewal) return;
    item.copy = std::move(*item.renewal);
    item.renewal.reset();
  }
  if (Renew(environment, item.copy, now, &still_due)) {
    item.swap = true;
    // A renewal that brings a certificate due at once waits like a failure,
    // so that it is not repeated at every pass.
    item.retry_time = still_due ? now + kRenewalRetrySeconds : 0;
  } else {
    item.retry_time = now + kRenewalRetrySeconds;
  }
}

// Under the write lock: the registered configuration takes over what the
// item brings, re-keyed by its new context. Answers its next attempt, or
// kNoRenewalDue when it is gone.
int64_t TakeOver(ListenerRegistry::ConfigurationMap& configurations, PassItem& item) {
  const auto found = configurations.find(item.key);
  if (found == configurations.end()) return kNoRenewalDue;
  CertificateConfig& registered = *found->second;
  if (item.refused_file_time) registered.refused_file_time = *item.refused_file_time;
  if (item.retry_time) registered.retry_time = *item.retry_time;
  if (item.swap && item.copy.context && configurations.count(item.copy.context.get()) == 0) {
    CertificateConfig& copy = item.copy;
    registered.not_after = copy.not_after;
    registered.file_time = copy.file_time;
    registered.flags = static_cast<uint8_t>((registered.flags & ~kTakenOverFlags) | (copy.flags & kTakenOverFlags));
    registered.source = copy.source;
    registered.lead_days = copy.lead_days;
    registered.host_name = std::move(copy.host_name);
    registered.key_parameter = copy.key_parameter;
    registered.names = std::move(copy.names);
    auto node = configurations.extract(found);
    node.key() = copy.context.get();
    // The old context goes now; handshakes under way hold their own
    // references, and the host entries point at the member, so new
    // handshakes get the new certificate at once.
    registered.context = std::move(copy.context);
    configurations.insert(std::move(node));
  }
  return registered.NextAttemptTime();
}

int64_t PaceLoop(RenewalSignals& renewal_signals, int64_t earliest, int64_t now) {
  if (earliest == kNoRenewalDue) return kNoRenewalDue;
  const int64_t seconds = earliest - now;
  if (seconds > kNoRenewalDue / kMillisecondsPerSecond) return kNoRenewalDue;
  const int64_t milliseconds = std::max<int64_t>(seconds, 0) * kMillisecondsPerSecond;
  if (milliseconds <= std::numeric_limits<uint32_t>::max() && milliseconds < renewal_signals.HousekeepingWait()) {
    renewal_signals.SetHousekeepingWait(static_cast<uint32_t>(std::max<int64_t>(milliseconds, kShortestRenewalWait)));
  }
  return seconds * kMillisecondsPerSecond;
}

}  // namespace

int64_t RenewCertificates(const CertificateEnvironment& environment, int64_t now, bool forced) {
  ListenerRegistry& registry = *environment.registry;
  std::atomic<int64_t>& earliest_renewal = registry.EarliestRenewalTime();
  if (!forced) {
    const int64_t earliest = earliest_renewal.load();
    if (now < earliest) return PaceLoop(*environment.renewal_signals, earliest, now);
  }

  registry.LockRead();
  if (!TryTakeCertificateFlag(registry.CertificateFlag())) {
    registry.UnlockRead();
    environment.renewal_signals->SetHousekeepingWait(kCertificateBusyWait);
    return kCertificateBusyWait;
  }
  // Registrations and unregistrations wait for the flag: nothing below moves
  // the earliest time but this pass.
  int64_t earliest = kNoRenewalDue;
  std::vector<PassItem> items;
  std::vector<Warning> warnings;
  CertificateConfig probe;  // stats the chain files in the unit of the file times
  for (const auto& [key, configuration] : registry.Configurations()) {
    // The default listeners' certificate has no files and no site to warn:
    // it is neither renewed nor counted, as unregistration does not count it.
    if (configuration->chain_file.empty()) continue;
    const int64_t renewal_time = configuration->RenewalTime();
    const bool due = renewal_time < now;
    const bool may_attempt = configuration->retry_time <= now;
    int64_t changed_file_time = 0;
    probe.chain_file.assign(configuration->chain_file);
    if (probe.RefreshFileTime() && probe.file_time != configuration->file_time &&
        probe.file_time != configuration->refused_file_time) {
      changed_file_time = probe.file_time;
    }
    const bool renew = due && configuration->source != 0 && may_attempt;
    if (changed_file_time != 0 || renew) {
      PassItem& item = items.emplace_back();
      item.key = key;
      item.copy = *configuration;
      item.changed_file_time = changed_file_time;
      if (changed_file_time != 0) {
        item.wanted = *configuration;
        if (renew) item.renewal = *configuration;
      }
      continue;
    }
    if (due && configuration->source == 0 && may_attempt) {
      warnings.push_back({key, configuration->sites, WarningLine(*configuration)});
      earliest = std::min(earliest, now + kRenewalRetrySeconds);
      continue;
    }
    earliest = std::min(earliest, configuration->NextAttemptTime());
  }
  registry.UnlockRead();

  for (const Warning& warning : warnings) LogToSites(warning.sites, kMsgCertificateDue, warning.line.c_str());
  for (PassItem& item : items) Work(environment, item, now);

  if (!items.empty() || !warnings.empty()) {
    registry.LockWritePreferred();
    ListenerRegistry::ConfigurationMap& configurations = registry.Configurations();
    for (PassItem& item : items) earliest = std::min(earliest, TakeOver(configurations, item));
    for (const Warning& warning : warnings) {
      const auto found = configurations.find(warning.key);
      if (found != configurations.end()) found->second->retry_time = now + kRenewalRetrySeconds;
    }
    registry.UnlockWrite();
  }
  earliest_renewal.store(earliest);
  ReleaseCertificateFlag(registry.CertificateFlag());
  return PaceLoop(*environment.renewal_signals, earliest, now);
}

}  // namespace vantorel
