#pragma once
// What is wanted of a served certificate and the configuration that serves
// one: its files, its TLS context, the names read from it and the sites that
// use it. The listener registry owns every configuration.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/tls/openssl_handles.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ListenerSite;
struct CertificateEnvironment;

inline constexpr int64_t kSecondsPerDay = 86400;
// How long a failed renewal, or a due certificate that may only be warned
// about, waits before the next attempt or warning.
inline constexpr int64_t kRenewalRetrySeconds = 3600;

inline constexpr uint8_t kRegenerateKeyFlag = 0x01;
inline constexpr uint8_t kKeyKindShift = 1;
inline constexpr uint8_t kKeyKindMask = 0x06;

struct CertificateParams {
  uint8_t flags = 0;            // bit 0: a new key at each renewal; bits 1-2: key kind (CertKeyKind 0-3)
  uint8_t source = 0;           // 0 never made, 1 self-signed, 2 ACME
  uint8_t lead_days = 0;        // renewed or warned about this many days before the end
  std::string host_name;        // the main name; in a configuration the common name (empty: none)
  uint32_t key_parameter = 0;   // RSA bits or the curve's NID, else 0
  std::set<std::string> names;  // DNS names
  // Source 2: the ACME directory of the instance that asks (empty: the
  // process's default directory and contact) and the contact address a new
  // account gets with that directory (empty: none).
  std::string acme_directory;
  std::string acme_contact;

  uint8_t KeyKind() const { return static_cast<uint8_t>((flags & kKeyKindMask) >> kKeyKindShift); }
  void SetKeyKind(uint8_t kind) {
    flags = static_cast<uint8_t>((flags & ~kKeyKindMask) | ((kind << kKeyKindShift) & kKeyKindMask));
  }
};

struct CertificateConfig : CertificateParams {
  CertificateConfig() = default;
  // A copy holds its own reference to the context, so dropping the copy
  // never frees the context of the configuration it was made from.
  CertificateConfig(const CertificateConfig& other);
  CertificateConfig& operator=(const CertificateConfig& other);
  CertificateConfig(CertificateConfig&&) noexcept = default;
  CertificateConfig& operator=(CertificateConfig&&) noexcept = default;
  ~CertificateConfig() = default;

  std::optional<std::string> cipher_list;  // none: "DEFAULT"
  std::string chain_file;
  std::string key_file;
  // Swapped in place when a renewal loads a new certificate, so that the
  // host entries pointing at this member serve the new one at once.
  NSquemot::SslContextRef context;
  int64_t not_after = 0;
  int64_t file_time = 0;  // of the chain file when last loaded, in ns; 0: unreadable or to be made
  std::set<ListenerSite*> sites;
  // Kept by the renewal pass: when a failed renewal may be tried again (0:
  // at once), and the chain file time that was last refused as not loadable
  // (reported once per time).
  int64_t retry_time = 0;
  int64_t refused_file_time = 0;

  // The end of validity less the lead days.
  int64_t RenewalTime() const { return not_after - static_cast<int64_t>(lead_days) * kSecondsPerDay; }
  // When the configuration is next looked at: its renewal time, or later
  // while a failed attempt or a warning waits.
  int64_t NextAttemptTime() const { return std::max(RenewalTime(), retry_time); }

  // Stores the chain file's modification time (0 when it cannot be read);
  // true when it is not 0.
  bool RefreshFileTime();
  // Compares the loaded certificate with `wanted`, logging each difference
  // (1011010 kind or parameter, 1011008 a name not covered) to `log` when
  // given. True when nothing differs.
  bool CheckParams(const CertificateParams& wanted, NSquemot::GeneralLog* log) const;
  // Builds the context from the three file names (with the registry's TLS
  // callbacks) and reads the certificate: validity, and when no common name
  // is known yet the names and the key. Logs 1011013 or, when due or not yet
  // valid, 1011006 to every site. False, with no context and
  // `*needs_renewal` set, when the context cannot be built.
  [[nodiscard]] bool Inspect(const CertificateEnvironment& environment, const CertificateParams& wanted, int64_t now,
                             bool* needs_renewal);
  // Makes new chain and key files by the source: self-signed (1), through the
  // environment's issuer (2), none otherwise (1011007). Messages go to every
  // site. The context and names stay as they were.
  [[nodiscard]] bool Issue(const CertificateEnvironment& environment, const CertificateParams& parameters);

  // The common name or one of the DNS names matches `host` (HostNameMatches).
  bool Covers(std::string_view host) const;
  // Forgets the DNS names and the common name.
  void ClearNames();
};

// A certificate name against a host name: equal ignoring case, or a name
// beginning with "*" against a host that does not, both with a "." and equal
// from their first "." on (ignoring case). So "*.b.test" covers one label
// before ".b.test", neither the bare "b.test" nor two labels.
bool HostNameMatches(std::string_view certificate_name, std::string_view host_name);

}  // namespace vantorel
