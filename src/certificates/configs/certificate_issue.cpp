/*
 * Makes a new certificate and writes it to the configuration's files, self-signed for source 1 and
 * through the environment's issuer for source 2. Issue leaves the context and the names as they
 * are, so the caller has to load the new files afterwards, as LoadOrMake does. Unless regeneration
 * is asked for, the key of the current context is certified again, so that context must still be
 * in place when Issue is called.
 */
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

#include "certificates/configs/certificate_environment.h"
#include "certificates/configs/certificate_issuer.h"
#include "certificates/configs/certificate_key_files.h"
#include "certificates/configs/certificate_messages.h"
#include "certificates/configs/site_messages.h"
#include "certificates/keys/key_generation.h"
#include "certificates/keys/key_handles.h"
#include "certificates/keys/self_signed_certificate.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/default_certificate.h"

namespace vantorel {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using MemoryBio = std::unique_ptr<BIO, BioFree>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

bool CertificatePem(X509* certificate, std::string& pem) {
  const MemoryBio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return false;
  pem = BioText(bio.get());
  return true;
}

bool PrivateKeyPem(EVP_PKEY* key, std::string& pem) {
  const MemoryBio bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase are given: the key is written as plain PEM.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
  pem = BioText(bio.get());
  return true;
}

// The key of the context, for a renewal that certifies the same key; null
// when there is none.
EvpPkey CurrentKey(SSL_CTX* context) {
  EVP_PKEY* key = context != nullptr ? SSL_CTX_get0_privatekey(context) : nullptr;
  // The context only lends its key; the added reference is the one the returned handle gives up,
  // so the key outlives a reset of the context.
  if (key == nullptr || EVP_PKEY_up_ref(key) != 1) return nullptr;
  return EvpPkey(key);
}

}  // namespace

bool CertificateConfig::Issue(const CertificateEnvironment& environment, const CertificateParams& parameters) {
  SiteMessages messages;
  bool issued = false;
  const bool keep_key = (parameters.flags & kRegenerateKeyFlag) == 0;
  if (parameters.source == 1) {
    // Without a kind the certificate gets the default listeners' key: a code
    // 0 names no key type at all.
    int kind = EVP_PKEY_RSA;
    int parameter = kDefaultCertificateKeyBits;
    if (parameters.KeyKind() != 0) {
      kind = KeyTypeNid(parameters.KeyKind());
      parameter = static_cast<int>(parameters.key_parameter);
    }
    const char* known_name = host_name.empty() ? nullptr : host_name.c_str();
    X509Certificate certificate;
    // Passed by reference below and turned into PEM afterwards, so the key file holds the key that
    // the call leaves here.
    EvpPkey key = keep_key ? CurrentKey(context.get()) : nullptr;
    const std::vector<std::string> dns_names(parameters.names.begin(), parameters.names.end());
    std::string chain_pem;
    std::string key_pem;
    // Key-agreement keys (X25519, X448) cannot sign a certificate nor serve
    // TLS: refused before any key is made.
    if (kind == EVP_PKEY_X25519 || kind == EVP_PKEY_X448 || kind == 0 ||
        !MakeSelfSignedCertificate(certificate, key, parameters.host_name, dns_names, kind, parameter, {},
                                   EVP_sha256()) ||
        !CertificatePem(certificate.get(), chain_pem) || !PrivateKeyPem(key.get(), key_pem)) {
      messages.LogText(kMsgSelfSignedFailed, known_name);
    } else {
      // Reached only when both PEM texts are complete, so a failure while making them leaves the
      // files untouched.
      const KeyFileWriteResult written =
          WriteCertificateFiles(chain_file, chain_pem, key_file, key_pem, *environment.file_calls);
      if (written.ok) {
        messages.LogText(kMsgSelfSignedWritten, chain_file.c_str());
        issued = true;
      } else {
        messages.LogText(kMsgCertificateNotWritten, written.failed_file.c_str());
      }
    }
  } else if (parameters.source == 2) {
    // Held here for the whole order, as the issuer only borrows it.
    const EvpPkey key = keep_key ? CurrentKey(context.get()) : nullptr;
    issued = environment.issuer->OrderCertificate(parameters, *this, key.get(), messages);
  } else {
    // Other sources, 0 among them, make no certificate and report failure.
    messages.LogText(kMsgCertificatesNotMade, nullptr);
  }
  messages.DeliverTo(sites);
  return issued;
}

}  // namespace vantorel
