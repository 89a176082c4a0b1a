/*
 * Loads the certificate and key files into a TLS context, reads names, key kind and validity from
 * the leaf certificate, and tells whether a renewal is due. Inspect builds the context first,
 * since the certificate it reads is borrowed from it. The helpers then fill the configuration
 * itself, and CheckParams compares the result with the wishes. Messages are delivered to the
 * configuration's sites at the end.
 */
#include <openssl/core_names.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>

#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/certificate_status_line.h"
#include "certificates/configs/site_messages.h"
#include "certificates/keys/asn1_time.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/tls/tls_context.h"
#include "server_core/web_site/cert_params.h"

namespace vantorel {
namespace {

struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
};
using GeneralNames = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

// OpenSSL allocates the UTF-8 copy, so it is freed here once the string holds the bytes; an entry
// that cannot be converted gives an empty string.
std::string EntryText(const X509_NAME_ENTRY* entry) {
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return {};
  std::string text(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// The first commonName of the subject; true when there is a second one.
bool ReadCommonName(X509* certificate, std::string& common_name) {
  const X509_NAME* subject = X509_get_subject_name(certificate);
  // The search starts after the given position, so -1 covers the whole subject. Without a
  // commonName host_name stays empty, and RegisterHostCertificate then refuses the certificate.
  const int first = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (first < 0) return false;
  common_name = EntryText(X509_NAME_get_entry(subject, first));
  return X509_NAME_get_index_by_NID(subject, NID_commonName, first) >= 0;
}

// Every dNSName of every subjectAltName extension.
void ReadDnsNames(X509* certificate, std::set<std::string>& names) {
  for (int index = X509_get_ext_by_NID(certificate, NID_subject_alt_name, -1); index >= 0;
       index = X509_get_ext_by_NID(certificate, NID_subject_alt_name, index)) {
    // The decoded list is owned here, and an extension that cannot be decoded is passed over.
    GeneralNames list(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(X509_get_ext(certificate, index))));
    if (!list) continue;
    for (int item = 0; item < sk_GENERAL_NAME_num(list.get()); ++item) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(list.get(), item);
      if (name->type != GEN_DNS) continue;
      const ASN1_IA5STRING* text = name->d.dNSName;
      names.emplace(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                    static_cast<std::size_t>(ASN1_STRING_length(text)));
    }
  }
}

// Kind and parameter from the public key; other key types leave both.
void ReadKeyKind(X509* certificate, CertificateParams& params) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  if (key == nullptr) return;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
      params.SetKeyKind(static_cast<uint8_t>(CertKeyKind::kRsa));
      params.key_parameter = static_cast<uint32_t>(EVP_PKEY_get_bits(key));
      break;
    case EVP_PKEY_EC: {
      char group[64] = {};
      std::size_t length = 0;
      params.SetKeyKind(static_cast<uint8_t>(CertKeyKind::kEc));
      params.key_parameter = 0;
      if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) == 1) {
        // The parameter of an EC key is the NID of its curve. The group name may be a short name
        // or a NIST name: "prime256v1" is found by the first lookup, "P-256" only by the second,
        // and both give 415.
        int nid = OBJ_sn2nid(group);
        if (nid == NID_undef) nid = EC_curve_nist2nid(group);
        params.key_parameter = nid != NID_undef ? static_cast<uint32_t>(nid) : 0;
      }
      break;
    }
    case EVP_PKEY_X25519:
      params.SetKeyKind(static_cast<uint8_t>(CertKeyKind::kX25519));
      params.key_parameter = 0;
      break;
    case EVP_PKEY_X448:
      params.SetKeyKind(0);
      params.key_parameter = 0;
      break;
    default:
      break;
  }
}

}  // namespace

bool CertificateConfig::Inspect(const CertificateEnvironment& environment, const CertificateParams& wanted, int64_t now,
                                bool* needs_renewal) {
  const NSquemot::TlsFileSettings files{cipher_list ? cipher_list->c_str() : nullptr, chain_file.c_str(),
                                        key_file.c_str()};
  NSquemot::SslContextRef built = NSquemot::CreateTlsContextFromFiles(files, TLS_server_method());
  // Without a usable context there is nothing to serve: the old one is dropped and a renewal is
  // asked for, which lets LoadOrMake go on to Issue.
  if (!built || !NSquemot::InstallTlsServerCallbacks(environment.registry, built.get())) {
    context.reset();
    if (needs_renewal != nullptr) *needs_renewal = true;
    return false;
  }
  context = std::move(built);
  X509* certificate = SSL_CTX_get0_certificate(context.get());
  std::tm end{};
  const int64_t not_before = Asn1TimeToTime(X509_get0_notBefore(certificate), nullptr);
  not_after = Asn1TimeToTime(X509_get0_notAfter(certificate), &end);
  if (needs_renewal != nullptr) *needs_renewal = false;

  SiteMessages messages;
  // Names and key are read only while host_name is empty. To have a replaced certificate read anew
  // the caller clears the names first, as LoadOrMake does.
  if (host_name.empty()) {
    if (ReadCommonName(certificate, host_name)) messages.LogText(kMsgSecondCommonName, chain_file.c_str());
    ReadDnsNames(certificate, names);
    ReadKeyKind(certificate, *this);
    (void)CheckParams(wanted, &messages);  // a mismatch is reported only; the certificate is used
  }
  const std::string status = CertificateStatusLine(end, wanted.lead_days, wanted.source);
  // Due before the start of validity as well as from the renewal time on: with a start of 100 and
  // a renewal time of 900, 99 and 900 are due, 100 and 899 are not. The return value is true
  // either way, as the certificate is loaded.
  if (now < not_before || now >= RenewalTime()) {
    if (needs_renewal != nullptr) *needs_renewal = true;
    messages.LogText(kMsgCertificateDue, status.c_str());
  } else {
    messages.LogText(kMsgCertificateLoaded, status.c_str());
  }
  messages.DeliverTo(sites);
  return true;
}

}  // namespace vantorel
