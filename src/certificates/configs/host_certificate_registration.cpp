/*
 * Adds a site's certificate to the registry, shared or newly loaded, and takes it out again with
 * its last site. Registration searches under the write lock, then swaps the lock for the
 * certificate flag during the slow loading and takes the lock again only to insert. Configurations
 * are keyed by their TLS context. Both directions keep the registry's earliest renewal time in
 * step with the configurations and wake the housekeeping loop when they change it.
 */
#include "certificates/configs/host_certificate_registration.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "certificates/configs/certificate_flag.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/renewal_signals.h"
#include "certificates/configs/site_messages.h"
#include "certificates/listeners/listener_registry.h"

namespace vantorel {
namespace {

// One attempt for the files as found and one after an issue, so a new certificate that is still
// due cannot cause endless issuing.
constexpr int kLoadAttempts = 2;

bool SameCipherList(const std::optional<std::string>& configured, const char* given) {
  // Two absent lists are equal; an absent one differs from any given one, even an empty one.
  if (!configured.has_value() || given == nullptr) return !configured.has_value() && given == nullptr;
  return *configured == given;
}

// What an existing configuration with both files says to the wishes: none
// (share it) or the word of the conflict.
const char* WishConflict(const CertificateConfig& configuration, const CertificateParams& wanted) {
  // With source 0 on both sides the other wishes are not compared. With source 2 on both sides,
  // lead days of 30 and 14 give "In Advance".
  if (configuration.source != wanted.source) return "Create";
  if (configuration.source == 0) return nullptr;
  if ((configuration.flags & kRegenerateKeyFlag) != (wanted.flags & kRegenerateKeyFlag)) {
    return "Private key regeneration";
  }
  if (configuration.lead_days != wanted.lead_days) return "In Advance";
  return nullptr;
}

enum class Match { kNone, kShared, kRefused };

// Under the write lock: adds the site to the configuration with the same
// files and wishes, or reports why it cannot.
Match JoinExisting(ListenerRegistry& registry, ListenerSite* site, const CertificateFiles& files,
                   const CertificateParams& wanted) {
  const std::set<ListenerSite*> site_only{site};
  // Linux file names are case-sensitive: compared byte for byte.
  const std::string_view chain(files.chain_file);
  const std::string_view key(files.key_file);
  for (auto& [context, configuration] : registry.Configurations()) {
    const bool same_chain = configuration->chain_file == chain;
    const bool same_key = configuration->key_file == key;
    if (!same_chain && !same_key) continue;
    // One file in common is refused: two configurations would otherwise write different pairs over
    // the same file.
    if (same_chain != same_key) {
      LogToSites(site_only, kMsgCertificateFileShared, same_chain ? files.chain_file : files.key_file);
      return Match::kRefused;
    }
    if (!SameCipherList(configuration->cipher_list, files.cipher_list)) {
      LogToSites(site_only, kMsgCertificateWishesConflict, files.cipher_list);
      return Match::kRefused;
    }
    if (const char* conflict = WishConflict(*configuration, wanted)) {
      LogToSites(site_only, kMsgCertificateWishesConflict, conflict);
      return Match::kRefused;
    }
    configuration->sites.insert(site);
    return Match::kShared;
  }
  return Match::kNone;
}

void LowerEarliestRenewal(const CertificateEnvironment& environment, int64_t renewal) {
  std::atomic<int64_t>& earliest = environment.registry->EarliestRenewalTime();
  int64_t current = earliest.load();
  // A failed exchange reloads current, so the loop ends as soon as another thread has stored an
  // equal or earlier time. With 1000 stored, 800 replaces it and wakes the loop; 1200 changes
  // nothing.
  while (renewal < current) {
    if (earliest.compare_exchange_weak(current, renewal)) {
      environment.renewal_signals->WakeHousekeeping();
      return;
    }
  }
}

// Loads the certificate of `configuration`, making it when it is missing or
// due and the source allows, in at most two attempts. The flag is held.
void LoadOrMake(const CertificateEnvironment& environment, CertificateConfig& configuration,
                const CertificateParams& wanted) {
  for (int attempt = 1;; ++attempt) {
    // With no chain file, the first round goes straight to Issue and the second loads what was
    // written.
    if (configuration.RefreshFileTime()) {
      bool needs_renewal = false;
      if (configuration.Inspect(environment, wanted, environment.clock(), &needs_renewal) && !needs_renewal) return;
    }
    // Gives no result: the caller judges by host_name and context.
    if (attempt == kLoadAttempts) return;
    // A name means that the certificate was read, so the renewal repeats its own names and key
    // kind; otherwise the site's wishes are used.
    const bool read = !configuration.host_name.empty();
    const CertificateParams own = configuration;
    // A failed issue keeps what was read above in use.
    if (!configuration.Issue(environment, read ? own : wanted)) return;
    // Dropped only after Issue, which takes the key to keep from this context. The names go too,
    // because Inspect reads them only while host_name is empty.
    configuration.context.reset();
    configuration.ClearNames();
  }
}

}  // namespace

bool RegisterHostCertificate(const CertificateEnvironment& environment, ListenerSite* site,
                             const CertificateFiles& files, const CertificateParams& wanted) {
  if (files.chain_file == nullptr || files.key_file == nullptr || *files.chain_file == '\0' ||
      *files.key_file == '\0') {
    LogToSites({site}, kMsgCertificateFileMissing, files.chain_file);
    return false;
  }
  ListenerRegistry& registry = *environment.registry;
  LockRegistryWithFlagFree(environment);
  const Match match = JoinExisting(registry, site, files, wanted);
  if (match != Match::kNone) {
    registry.UnlockWrite();
    return match == Match::kShared;
  }
  // Taken before the lock is given up: another registration then waits in LockRegistryWithFlagFree
  // and cannot add the same files in between.
  TakeCertificateFlag(registry.CertificateFlag());
  registry.UnlockWrite();

  auto configuration = std::make_unique<CertificateConfig>();
  // The wanted names are not copied: host_name stays empty, so that Inspect fills it from the
  // certificate.
  configuration->flags = wanted.flags & (kRegenerateKeyFlag | kKeyKindMask);
  configuration->source = wanted.source;
  configuration->lead_days = wanted.lead_days;
  configuration->key_parameter = wanted.key_parameter;
  configuration->acme_directory = wanted.acme_directory;
  configuration->acme_contact = wanted.acme_contact;
  if (files.cipher_list != nullptr) configuration->cipher_list = files.cipher_list;
  configuration->chain_file = files.chain_file;
  configuration->key_file = files.key_file;
  configuration->sites.insert(site);
  LoadOrMake(environment, *configuration, wanted);

  bool registered = false;
  if (!configuration->host_name.empty() && configuration->context) {
    // A due certificate that may not be renewed was just warned about: the
    // renewal pass warns again an hour later, not at its next run.
    const int64_t now = environment.clock();
    if (configuration->source == 0 && configuration->RenewalTime() <= now) {
      configuration->retry_time = now + kRenewalRetrySeconds;
    }
    // This and the map key are read before the configuration is moved into the map.
    const int64_t renewal = configuration->NextAttemptTime();
    registry.LockWritePreferred();
    SSL_CTX* key = configuration->context.get();
    registered = registry.Configurations().try_emplace(key, std::move(configuration)).second;
    registry.UnlockWrite();
    if (registered) LowerEarliestRenewal(environment, renewal);
  }
  if (!registered) LogToSites({site}, kMsgCertificateRefused, files.chain_file);
  // Each path after TakeCertificateFlag has to come through here; a return added above would leave
  // later registrations waiting.
  ReleaseCertificateFlag(registry.CertificateFlag());
  return registered;
}

bool UnregisterHostCertificate(const CertificateEnvironment& environment, ListenerSite* site,
                               std::string_view chain_file) {
  ListenerRegistry& registry = *environment.registry;
  LockRegistryWithFlagFree(environment);
  ListenerRegistry::ConfigurationMap& configurations = registry.Configurations();
  bool found = false;
  bool woken = false;
  // The chain file alone identifies the entry, since JoinExisting lets no second configuration use
  // it.
  for (auto entry = configurations.begin(); entry != configurations.end(); ++entry) {
    CertificateConfig& configuration = *entry->second;
    if (configuration.chain_file != chain_file) continue;
    found = true;
    configuration.sites.erase(site);
    if (!configuration.sites.empty()) break;
    // Read before the erase, which ends the life of the configuration and makes the iterator
    // unusable; the loop is left right after.
    const int64_t renewal = configuration.NextAttemptTime();
    registry.EraseConfiguration(entry);
    std::atomic<int64_t>& earliest = registry.EarliestRenewalTime();
    // Only the removal of the earliest one calls for a new minimum: with 500 removed and 800 and
    // 900 left, 800 is stored. With none left it is the largest int64_t.
    if (renewal <= earliest.load()) {
      int64_t smallest = std::numeric_limits<int64_t>::max();
      // The default listeners' certificate (no files) is never renewed here.
      for (const auto& [context, other] : configurations) {
        if (!other->chain_file.empty()) smallest = std::min(smallest, other->NextAttemptTime());
      }
      earliest.store(smallest);
      woken = true;
    }
    break;
  }
  registry.UnlockWrite();
  if (woken) environment.renewal_signals->WakeHousekeeping();
  // True when the chain file was found, whether or not the site was among its users.
  return found;
}

}  // namespace vantorel
