/*
 * The constructor loads the CA certificate and its key, and each order then runs through one fixed
 * path: record it, decide whether to fail, adopt or generate the leaf key, sign, write both files.
 * Recording comes before the failure check, so refused orders can be counted too. The failure
 * switch and the validity values are atomics and the order list is behind a mutex, so a test can
 * steer and read them while another thread orders. The CA handles are set in the constructor alone
 * and read from then on.
 */
#pragma once
// An issuer for source-2 tests: signs a leaf certificate for the ordered
// names with the test CA (tests/foundation/tls_test_support.h), writes the
// pair as the real issuer will (through WriteCertificateFiles), records every
// order with the key it was asked to certify, and fails on demand.
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../../foundation/tls_test_support.h"
#include "certificates/configs/certificate_issuer.h"
#include "certificates/configs/certificate_key_files.h"
#include "certificates/keys/key_generation.h"
#include "certificates/keys/key_handles.h"
#include "foundation/log/general_log.h"
#include "platform/file_replacement.h"

namespace vantorel::test_support {

// One order as the fake received it.
struct IssuerOrder {
  CertificateParams parameters;
  std::string chain_file;
  std::string key_file;
  bool key_given = false;
  std::string key_public_pem;  // of the given key; empty when none was given
};

class FakeCertificateIssuer final : public CertificateIssuer {
 public:
  // The id the fake logs when it fails on demand.
  static constexpr uint32_t kFailureMessage = 1011008;

  // A file that cannot be opened or parsed leaves its handle empty instead of failing here;
  // Ready() then answers false and each order is refused.
  explicit FakeCertificateIssuer(const NSquemot::test_support::TestPki& pki) {
    if (FILE* file = std::fopen(pki.CaFile().c_str(), "rb")) {
      ca_certificate_.reset(PEM_read_X509(file, nullptr, nullptr, nullptr));
      std::fclose(file);
    }
    if (FILE* file = std::fopen(pki.Path("ca.key").c_str(), "rb")) {
      ca_key_.reset(PEM_read_PrivateKey(file, nullptr, nullptr, nullptr));
      std::fclose(file);
    }
  }

  bool Ready() const { return ca_certificate_ && ca_key_; }
  void SetFailing(bool failing) { failing_.store(failing); }
  // Validity of the certificates made from now on, from `not_before_shift`
  // seconds around the present.
  void SetValidity(long not_before_shift, long lifetime) {
    // The two values are stored one after the other, so call this before the order that is to use
    // them, not during it.
    not_before_shift_.store(not_before_shift);
    lifetime_.store(lifetime);
  }
  // Hands out a copy made under the lock, so the caller can walk it while further orders arrive.
  std::vector<IssuerOrder> Orders() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return orders_;
  }

  bool OrderCertificate(const CertificateParams& parameters, const CertificateConfig& configuration, EVP_PKEY* key,
                        NSquemot::GeneralLog& log) override {
    IssuerOrder order{parameters, configuration.chain_file, configuration.key_file, key != nullptr, {}};
    if (key != nullptr) order.key_public_pem = PublicPem(key);
    {
      // The lock covers the append alone; key generation, signing and file writing run outside it.
      const std::lock_guard<std::mutex> hold(mutex_);
      orders_.push_back(order);
    }
    // A CA that did not load logs the same id as a forced failure, so check Ready() when the
    // message appears without SetFailing(true).
    if (failing_.load() || !Ready()) {
      log.LogText(kFailureMessage, configuration.chain_file.c_str());
      return false;
    }
    EvpPkey leaf_key;
    // The handle gets a reference of its own, so releasing it leaves the caller's key alive.
    if (key != nullptr && EVP_PKEY_up_ref(key) == 1) {
      leaf_key.reset(key);
    } else {
      // Without a key kind the leaf gets an EC key on P-256. For EC the second argument of
      // GenerateKey is a curve NID rather than a bit count, which is why 0 is replaced.
      const int kind = parameters.KeyKind() != 0 ? KeyTypeNid(parameters.KeyKind()) : EVP_PKEY_EC;
      const int bits = parameters.KeyKind() != 0 ? static_cast<int>(parameters.key_parameter) : 0;
      leaf_key = GenerateKey(kind, kind == EVP_PKEY_EC && bits == 0 ? NID_X9_62_prime256v1 : bits);
    }
    // Sign also answers empty for a null key, so this check covers a failed generation too.
    X509Certificate leaf = Sign(parameters, leaf_key.get());
    if (!leaf) return false;
    const KeyFileWriteResult written =
        WriteCertificateFiles(configuration.chain_file, Pem(leaf.get()), configuration.key_file,
                              PrivatePem(leaf_key.get()), NSquemot::SystemFileReplaceCalls());
    return written.ok;
  }

 private:
  X509Certificate Sign(const CertificateParams& parameters, EVP_PKEY* key) const {
    if (key == nullptr) return nullptr;
    X509Certificate leaf(X509_new());
    uint64_t serial = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) != 1) return nullptr;
    // Version numbers count from zero: 2 means X.509 v3, the version that may carry extensions.
    X509_set_version(leaf.get(), 2);
    // The shift clears the top bit, so the largest draw, 0xFFFFFFFFFFFFFFFF, becomes
    // 0x7FFFFFFFFFFFFFFF and the serial fits eight bytes in DER. Random serials let a test tell a
    // renewed certificate from the one before.
    ASN1_INTEGER_set_uint64(X509_get_serialNumber(leaf.get()), serial >> 1);
    X509_gmtime_adj(X509_getm_notBefore(leaf.get()), not_before_shift_.load());
    // The lifetime counts from the shifted start, not from now: with the defaults the end lies
    // 2592000 - 60 = 2591940 seconds ahead.
    X509_gmtime_adj(X509_getm_notAfter(leaf.get()), not_before_shift_.load() + lifetime_.load());
    X509_set_pubkey(leaf.get(), key);
    X509_NAME* subject = X509_get_subject_name(leaf.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(parameters.host_name.c_str()), -1, -1, 0);
    X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca_certificate_.get()));
    std::string alt_names;
    // Names a.test and b.test give "DNS:a.test,DNS:b.test"; an empty list leaves the extension out
    // altogether.
    for (const std::string& name : parameters.names) alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + name;
    if (!alt_names.empty()) {
      X509V3_CTX context;
      X509V3_set_ctx(&context, ca_certificate_.get(), leaf.get(), nullptr, nullptr, 0);
      X509Extension extension(X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, alt_names.c_str()));
      if (!extension || X509_add_ext(leaf.get(), extension.get(), -1) != 1) return nullptr;
    }
    // Signing comes last because the signature covers the fields set above.
    if (X509_sign(leaf.get(), ca_key_.get(), EVP_sha256()) <= 0) return nullptr;
    return leaf;
  }

  // Takes ownership of `bio`. The data pointer refers to the BIO's own memory, so the text is
  // copied before the BIO is freed.
  static std::string FromBio(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return text;
  }
  static std::string Pem(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return FromBio(bio);
  }
  static std::string PrivatePem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return FromBio(bio);
  }

 public:
  // Public so that a test can render a key it holds in the same form as
  // IssuerOrder::key_public_pem and compare the two as text.
  static std::string PublicPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, key);
    return FromBio(bio);
  }

 private:
  X509Certificate ca_certificate_;
  EvpPkey ca_key_;
  std::atomic<bool> failing_{false};
  std::atomic<long> not_before_shift_{-60};
  std::atomic<long> lifetime_{30L * 86400};
  std::mutex mutex_;
  std::vector<IssuerOrder> orders_;
};

}  // namespace vantorel::test_support
