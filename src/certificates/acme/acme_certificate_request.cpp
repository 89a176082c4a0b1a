/*
 * Builds a PKCS #10 certificate request with OpenSSL and hands it back DER-encoded. The order of
 * the steps matters: public key, subject and extensions go in first because the signature covers
 * them, and encoding follows signing. Every failure goes through AcmeRequestFailed, while the
 * smart pointers release what was built so far. `der` is written only once the request is signed.
 */
#include "certificates/acme/acme_certificate_request.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <memory>

#include "certificates/acme/acme_client.h"
#include "foundation/log/general_log.h"

namespace vantorel {
namespace {

struct AcmeRequestFree {
  void operator()(X509_REQ* request) const { X509_REQ_free(request); }
};
// Frees the extensions together with the stack, so whatever has been pushed needs no other owner.
struct AcmeExtensionStackFree {
  void operator()(STACK_OF(X509_EXTENSION) * extensions) const {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  }
};

struct AcmeDefaultAttribute {
  int nid;
  const char* value;  // null: the host name
};
// An entry's index is also its bit number in `given`, and the table's order is the order in which
// the defaults are added.
constexpr AcmeDefaultAttribute kAcmeDefaultSubject[] = {{NID_countryName, "CZ"},
                                                        {NID_localityName, "Prague"},
                                                        {NID_organizationName, "Ombrisal"},
                                                        {NID_organizationalUnitName, "vantorel"},
                                                        {NID_commonName, nullptr}};

bool AcmeRequestFailed(NSquemot::GeneralLog* log, const std::string& detail) {
  // OpenSSL's error queue belongs to the thread; entries left there could be taken for the failure
  // of a later, unrelated call.
  ERR_clear_error();
  if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, detail.c_str());
  return false;
}

// "<prefix><name> => <value>", the detail of a refused item.
std::string AcmeItemDetail(const char* prefix, const std::string& name, const std::string& value) {
  std::string detail(prefix);
  detail += name;
  detail += " => ";
  detail += value;
  return detail;
}

// Takes over `extension` whatever happens: the stack owns it after a push, and it is freed here
// when the push fails. A null from a failed OpenSSL parse is accepted and reported as failure, so
// callers can nest the two calls.
bool AcmeAddExtension(STACK_OF(X509_EXTENSION) * extensions, X509_EXTENSION* extension) {
  if (extension == nullptr) return false;
  if (sk_X509_EXTENSION_push(extensions, extension) == 0) {
    X509_EXTENSION_free(extension);
    return false;
  }
  return true;
}

}  // namespace

bool MakeAcmeCertificateRequest(EVP_PKEY* key, const std::string& host_name, const std::set<std::string>& names,
                                const NSquemot::KeyValueMap& parameters, std::string& der, NSquemot::GeneralLog* log) {
  const std::unique_ptr<X509_REQ, AcmeRequestFree> request(X509_REQ_new());
  // Version 0 is how PKCS #10 encodes its version 1.
  if (!request || X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_pubkey(request.get(), key) != 1) {
    return AcmeRequestFailed(log, "CSR");
  }
  // This points into the request, so entries added to it change the request directly and it must
  // not be freed here.
  X509_NAME* subject = X509_REQ_get_subject_name(request.get());
  unsigned given = 0;  // bit i: the i-th default attribute came from a parameter
  for (const auto& [name, value] : parameters) {
    // Longer names are settings such as CERT_HASH, not subject attributes. An empty value is
    // skipped, which leaves the default in force.
    if (name.empty() || name.size() > 2 || value.empty()) continue;
    if (X509_NAME_add_entry_by_txt(subject, name.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0) != 1) {
      return AcmeRequestFailed(log, AcmeItemDetail("CSR param: ", name, value));
    }
    const int nid = OBJ_txt2nid(name.c_str());
    // Parameters C and O set bits 0 and 2, so `given` is 5 and only L, OU and CN are filled in
    // below.
    for (std::size_t i = 0; i < std::size(kAcmeDefaultSubject); ++i) {
      if (kAcmeDefaultSubject[i].nid == nid) given |= 1U << i;
    }
  }
  for (std::size_t i = 0; i < std::size(kAcmeDefaultSubject); ++i) {
    if ((given & (1U << i)) != 0) continue;
    const char* value = kAcmeDefaultSubject[i].value != nullptr ? kAcmeDefaultSubject[i].value : host_name.c_str();
    if (X509_NAME_add_entry_by_NID(subject, kAcmeDefaultSubject[i].nid, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value), -1, -1, 0) != 1) {
      return AcmeRequestFailed(log, AcmeItemDetail("", std::to_string(given), host_name));
    }
  }
  const std::unique_ptr<STACK_OF(X509_EXTENSION), AcmeExtensionStackFree> extensions(sk_X509_EXTENSION_new_null());
  if (!extensions) return AcmeRequestFailed(log, "CSR");
  X509V3_CTX context;
  // Gives the extension parser access to the request, for values derived from it such as a subject
  // key identifier of "hash".
  X509V3_set_ctx(&context, nullptr, nullptr, request.get(), nullptr, 0);
  if (!names.empty()) {
    std::string alt_names;
    // The set has no duplicates and is sorted, so the names a and b give "DNS:a,DNS:b".
    for (const std::string& name : names) {
      if (!alt_names.empty()) alt_names += ',';
      alt_names += "DNS:" + name;
    }
    if (!AcmeAddExtension(extensions.get(),
                          X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str()))) {
      return AcmeRequestFailed(log, alt_names);
    }
  }
  for (const auto& [name, value] : parameters) {
    // The prefix matches in any case, and a bare "EXT_" with no name after it is passed over.
    if (name.size() <= 4 || strncasecmp(name.c_str(), "EXT_", 4) != 0) continue;
    const std::string extension_name = name.substr(4);
    if (!AcmeAddExtension(extensions.get(),
                          X509V3_EXT_conf(nullptr, &context, extension_name.c_str(), value.c_str()))) {
      return AcmeRequestFailed(log, AcmeItemDetail("CSR exten: ", extension_name, value));
    }
  }
  // The extensions are encoded into the request, so the stack stays ours to free. With none there,
  // no extension attribute is added.
  if (sk_X509_EXTENSION_num(extensions.get()) > 0 && X509_REQ_add_extensions(request.get(), extensions.get()) != 1) {
    return AcmeRequestFailed(log, "CSR");
  }
  const auto hash = parameters.find("CERT_HASH");
  // An unknown digest name gives null, which fails below for keys that need a digest.
  const EVP_MD* digest = hash != parameters.end() ? EVP_get_digestbyname(hash->second.c_str()) : EVP_sha256();
  const int type = EVP_PKEY_get_base_id(key);
  // Ed25519 and Ed448 do their own hashing, and OpenSSL wants a null digest for them, so CERT_HASH
  // has no effect with such keys.
  const bool signs_without_digest = type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448;
  if ((digest == nullptr && !signs_without_digest) ||
      X509_REQ_sign(request.get(), key, signs_without_digest ? nullptr : digest) <= 0) {
    return AcmeRequestFailed(log, "SCR sign");
  }
  const int length = i2d_X509_REQ(request.get(), nullptr);
  if (length <= 0) return AcmeRequestFailed(log, "CSR");
  der.assign(static_cast<std::size_t>(length), '\0');
  // The first call only measured. The second moves `out` past the bytes it writes, hence a pointer
  // of its own.
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (i2d_X509_REQ(request.get(), &out) != length) return AcmeRequestFailed(log, "CSR");
  return true;
}

}  // namespace vantorel
