/*
 * Matches hosts against a certificate's names and copies configurations that share a
 * reference-counted TLS context. Covers tries the common name, then the DNS names, each through
 * HostNameMatches.
 */
#include "certificates/listeners/certificate_config.h"

#include <openssl/ssl.h>

#include "foundation/crypto/string_key_hash.h"

namespace vantorel {
namespace {

bool EqualNoCase(std::string_view a, std::string_view b) { return NSquemot::NoCaseKeyEqual()(a, b); }

}  // namespace

bool HostNameMatches(std::string_view certificate_name, std::string_view host_name) {
  if (EqualNoCase(certificate_name, host_name)) return true;
  if (!certificate_name.starts_with('*') || host_name.starts_with('*')) return false;
  const std::size_t certificate_dot = certificate_name.find('.');
  const std::size_t host_dot = host_name.find('.');
  if (certificate_dot == std::string_view::npos || host_dot == std::string_view::npos) return false;
  // For "*.b.test", host "a.b.test" leaves ".b.test" and matches, while "b.test" leaves ".test"
  // and "x.a.b.test" leaves ".a.b.test", so both fail.
  return EqualNoCase(certificate_name.substr(certificate_dot), host_name.substr(host_dot));
}

CertificateConfig::CertificateConfig(const CertificateConfig& other)
    : CertificateParams(other),
      cipher_list(other.cipher_list),
      chain_file(other.chain_file),
      key_file(other.key_file),
      not_after(other.not_after),
      file_time(other.file_time),
      sites(other.sites),
      retry_time(other.retry_time),
      refused_file_time(other.refused_file_time) {
  // The reference is taken before the handle adopts the pointer; if that fails, the copy has no
  // context.
  if (other.context && SSL_CTX_up_ref(other.context.get()) == 1) context.reset(other.context.get());
}

CertificateConfig& CertificateConfig::operator=(const CertificateConfig& other) {
  // The copy is finished before the noexcept move, so an exception while copying leaves the target
  // unchanged.
  if (this != &other) *this = CertificateConfig(other);
  return *this;
}

bool CertificateConfig::Covers(std::string_view host) const {
  // Without the empty check, an unset common name would match an empty host.
  if (!host_name.empty() && HostNameMatches(host_name, host)) return true;
  for (const std::string& name : names) {
    if (HostNameMatches(name, host)) return true;
  }
  return false;
}

void CertificateConfig::ClearNames() {
  names.clear();
  host_name.clear();
}

}  // namespace vantorel
