// The order of one certificate: newOrder, the challenges of each
// authorization, polling, the certificate request, finalize and the files.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <strings.h>

#include <map>
#include <span>
#include <string>

#include "certificates/acme/acme_answers.h"
#include "certificates/acme/acme_certificate_request.h"
#include "certificates/acme/acme_client.h"
#include "certificates/configs/certificate_key_files.h"
#include "certificates/keys/key_generation.h"
#include "certificates/keys/self_signed_certificate.h"
#include "certificates/listeners/default_certificate.h"
#include "foundation/encoding/base64.h"
#include "foundation/encoding/hex_encoding.h"
#include "foundation/log/general_log.h"
#include "foundation/tls/tls_context.h"
#include "platform/file_replacement.h"

namespace vantorel {

// Carries one order across its attempts: the two availability flags say which challenge methods
// are still untried, and the records keep what was set up for each identifier. OrderCertificate
// fills it and calls RunAttempt at most once per method. RunAttempt opens listeners, publishes and
// answers challenges and polls, then leaves finalize_url and order_url for Finalize, which gets
// the certificate and writes the files. Listeners must be open and the challenge answer in place
// before the server is told to look. The destructor does the cleanup, so each early return may
// simply leave.
struct AcmeClient::OrderState {
  explicit OrderState(ListenerRegistry& owner) : registry(owner) {}
  OrderState(const OrderState&) = delete;
  OrderState& operator=(const OrderState&) = delete;
  // Whatever happens, the order leaves no handler, challenge certificate
  // or default listener behind.
  ~OrderState() {
    CloseListeners();
    DeleteRecords();
  }

  // The flag test makes a repeated call do nothing, so RunAttempt can close early and the
  // destructor can still call this.
  void CloseListeners() {
    if ((registry.StateFlags() & kDefaultListenersOpen) != 0) registry.CloseSiteListeners(nullptr);
  }
  // Each record must be undone in the registry before clear() drops the path and identifier needed
  // to find its entries there.
  void DeleteRecords() {
    for (auto& [identifier, record] : records) DeletePendingChallenge(registry, record);
    records.clear();
  }

  ListenerRegistry& registry;
  // Keyed by identifier and kept between attempts, so the second method finds the flags the first
  // one left.
  std::map<std::string, PendingChallenge> records;
  bool http_available = true;
  bool tls_available = true;
  // Used here only to tell in log messages which certificate is meant.
  std::string chain_file;
  // Set just before RunAttempt returns kAuthorized; Finalize relies on it.
  std::string finalize_url;
  std::optional<std::string> order_url;
};

namespace {

constexpr const char* kAcmeChallengePathPrefix = "/.well-known/acme-challenge/";
constexpr const char* kAcmeIdentifierOid = "1.3.6.1.5.5.7.1.31";
constexpr int kAcmeChallengeKeyBits = 2048;

// A missing parameter is not false, and neither is "0" or "no": only the word "false", in any
// case, switches a method off.
bool AcmeIsFalse(const std::string* value) { return value != nullptr && strcasecmp(value->c_str(), "false") == 0; }

bool AcmeSameText(const std::string& text, const char* word) { return strcasecmp(text.c_str(), word) == 0; }

// A URL of 255 bytes passes; an empty one or one of 256 bytes is refused.
bool AcmeUrlUsable(const std::string& url) { return !url.empty() && url.size() <= kMaxAcmeUrl; }

// The buffer gets the computed length first and is then cut to the length the encoder reports, so
// no filler zero bytes stay in the text.
std::string AcmeBase64UrlOf(std::string_view bytes) {
  std::string text(
      static_cast<std::size_t>(NSquemot::Base64EncodedLength(static_cast<int64_t>(bytes.size()), true, 0, 0)), '\0');
  if (text.empty()) return text;
  text.resize(static_cast<std::size_t>(NSquemot::Base64Encode(
      bytes.data(), static_cast<int64_t>(bytes.size()), text.data(), static_cast<int64_t>(text.size()), true, 0)));
  return text;
}

// Writes the key as unencrypted PEM, since no cipher or passphrase is given. An empty string means
// failure.
std::string AcmePrivateKeyPem(EVP_PKEY* key) {
  const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* data = nullptr;
  // data points into the BIO's own memory, so the bytes must be copied into the string before the
  // BIO is freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// The tls-alpn-01 certificate for `identifier`: its acmeIdentifier
// extension holds the SHA-256 of the key authorization.
NSquemot::SslContextRef AcmeChallengeContext(ListenerRegistry& registry, const std::string& identifier,
                                             const std::string& key_authorization) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(key_authorization.data()), key_authorization.size(), digest);
  char hex[2 * SHA256_DIGEST_LENGTH + 1];
  NSquemot::HexEncode(digest, sizeof(digest), hex, true, false);
  // The value is a DER octet string: tag 04, length 20 in hex, which is 32 bytes and so the size
  // of a SHA-256 digest, then the digest itself. A different digest would need another length
  // byte.
  const std::map<std::string, std::string> extensions{{kAcmeIdentifierOid, std::string("critical,DER:04:20:") + hex}};
  X509Certificate certificate;
  EvpPkey key;
  const std::string names[] = {identifier};
  // The identifier is the only name passed for the certificate; the common name is the default
  // one. On failure the caller gets an empty reference and reports it.
  if (!MakeSelfSignedCertificate(certificate, key, DefaultCertificateCommonName(), names, EVP_PKEY_RSA,
                                 kAcmeChallengeKeyBits, extensions, EVP_sha256())) {
    return {};
  }
  return NSquemot::CreateTlsContextFromKeys(&registry, certificate.get(), key.get());
}

}  // namespace

// Can be called twice on one record: the handler is reset and the certificate flag cleared, so the
// second call removes nothing.
void DeletePendingChallenge(ListenerRegistry& registry, PendingChallenge& record) {
  // Only a handler this record added leaves; one that another owner
  // registered for the same path stays.
  if (record.handler && record.path) (void)registry.RemoveUrlHandler(*record.path);
  record.handler.reset();
  if ((record.flags & kChallengeCertificateAdded) != 0) (void)registry.RemoveChallengeCertificate(record.identifier);
  record.flags = static_cast<uint8_t>(record.flags & ~kChallengeCertificateAdded);
}

namespace {

// The host name counts only when the name set is empty. With neither, the result is empty. The
// order and the certificate request both use this, so they ask for the same names.
std::set<std::string> AcmeWantedNames(const CertificateParams& wanted) {
  if (!wanted.names.empty() || wanted.host_name.empty()) return wanted.names;
  return {wanted.host_name};
}

}  // namespace

// Runs steps 3 to 9 for one challenge method with a new order of its own. kNextAttempt is returned
// only while the other method is still untried; kAuthorized means that state.finalize_url is set.
AcmeClient::AttemptResult AcmeClient::RunAttempt(OrderState& state, const CertificateParams& wanted, bool http,
                                                 NSquemot::GeneralLog* log) {
  const char* const method = http ? "http-01" : "tls-alpn-01";
  // The caller has already cleared the flag of the method now running, so this tells whether a
  // fallback is left.
  const bool other_available = http ? state.tls_available : state.http_available;
  // Step 3: newOrder.
  std::string payload = "{\"identifiers\": [";
  bool first = true;
  // For a.example and b.example the list becomes {"type": "dns", "value": "a.example"}, {"type":
  // "dns", "value": "b.example"}; first keeps the comma off the front.
  for (const std::string& name : AcmeWantedNames(wanted)) {
    if (!first) payload += ", ";
    payload += "{\"type\": \"dns\", \"value\": \"" + AcmeJsonEscape(name) + "\"}";
    first = false;
  }
  payload += "]}";
  const std::string new_order = new_order_.value_or("");
  std::string answer;
  std::optional<std::string> order_url;
  // The order's own URL comes only in the Location header, so an answer without it fails here.
  if (!PostSigned(new_order, KidHeader(new_order), payload, &answer, log, "Location", &order_url)) {
    return AttemptResult::kFailed;
  }
  // Step 4.
  AcmeOrderAnswer order;
  const bool read = ReadAcmeOrder(answer, order);
  const bool ready = AcmeSameText(order.status, "ready");
  if (!read || (!ready && !AcmeSameText(order.status, "pending")) || !order.has_authorizations || !order_url ||
      order_url->size() > kMaxAcmeUrl) {
    if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, answer.c_str());
    return AttemptResult::kFailed;
  }
  // Replaces the URL of an earlier attempt, so Finalize polls the order that was authorized.
  state.order_url = std::move(order_url);
  // Step 5: authorizations still valid from an earlier order.
  if (ready) {
    // A ready order needs no challenge, so no listener is opened. Records of an earlier attempt
    // are still there and are deleted by the caller.
    if (!AcmeUrlUsable(order.finalize)) {
      if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, answer.c_str());
      return AttemptResult::kFailed;
    }
    state.finalize_url = order.finalize;
    return AttemptResult::kAuthorized;
  }
  // Step 6.
  if (!registry_.OpenSiteListeners(nullptr, http, !http)) {
    if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, "Start webserver");
    return AttemptResult::kFailed;
  }
  // Step 7: one challenge of the method per authorization.
  for (const std::string& authorization_url : order.authorizations) {
    if (!AcmeUrlUsable(authorization_url)) {
      if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, answer.c_str());
      return AttemptResult::kFailed;
    }
    std::string authorization_text;
    if (!PostAsGet(authorization_url, authorization_text, log)) return AttemptResult::kFailed;
    AcmeAuthorizationAnswer authorization;
    const AcmeChallengeAnswer* challenge = nullptr;
    if (ReadAcmeAuthorization(authorization_text, authorization)) challenge = authorization.Find(method);
    if (authorization.identifier.empty() || challenge == nullptr || challenge->token.empty() ||
        !AcmeUrlUsable(challenge->url)) {
      // Without a usable challenge of this method the listeners close, so that the next attempt
      // can open its own kind. Records already made stay for that attempt.
      state.CloseListeners();
      if (other_available) return AttemptResult::kNextAttempt;
      if (log != nullptr) log->LogText(kMsgAcmeNoChallenge, authorization_text.c_str());
      return AttemptResult::kFailed;
    }
    // Finds the record of an earlier attempt, flags included, or makes an empty one.
    auto [entry, added] = state.records.try_emplace(authorization.identifier);
    PendingChallenge& record = entry->second;
    if (added) record.identifier = authorization.identifier;
    // A second order has authorizations of its own: they are the ones to
    // poll.
    record.authorization_url = authorization_url;
    // After a first attempt with one identifier valid (0x08 and 0x10 set) and one invalid (0x08
    // only), the first keeps both bits and is not polled again, while the second loses 0x08 and is
    // polled at its new URL.
    if ((record.flags & kAuthorizationValid) == 0) {
      record.flags = static_cast<uint8_t>(record.flags & ~kAuthorizationFinished);
    }
    // The HTTP handler serves this text and the TLS certificate carries its hash; the thumbprint
    // ties the token to the account key.
    const std::string key_authorization = challenge->token + "." + thumbprint_;
    const std::string challenge_url = challenge->url;
    if (http) {
      if (log != nullptr) log->LogText(kMsgAcmeHttpChallenge, state.chain_file.c_str());
      const AcmeHandlerMaker maker = InstalledAcmeHandlerMaker();
      record.path = kAcmeChallengePathPrefix + challenge->token;
      if (!record.handler) {
        ListenerRegistry::HandlerRef handler =
            maker != nullptr ? maker(&registry_, *record.path, std::nullopt, key_authorization) : nullptr;
        // The record keeps the handler only if the registry took it. That marks it as ours to
        // remove, and only then do its hits count in the polling below.
        if (handler && registry_.AddUrlHandler(*record.path, handler)) record.handler = std::move(handler);
      }
      // The payload "{}" tells the server to start checking; an empty payload would be a mere
      // POST-as-GET. The handler has to be registered by now.
      if (!PostSigned(challenge_url, KidHeader(challenge_url), "{}", nullptr, log)) return AttemptResult::kFailed;
      record.flags |= kHttpChallengeAnswered;
    } else {
      if (log != nullptr) log->LogText(kMsgAcmeTlsAlpnChallenge, state.chain_file.c_str());
      NSquemot::SslContextRef context = (record.flags & kChallengeCertificateAdded) == 0
                                            ? AcmeChallengeContext(registry_, record.identifier, key_authorization)
                                            : NSquemot::SslContextRef();
      if (!context || !registry_.AddChallengeCertificate(record.identifier, std::move(context))) {
        if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, "Create certificate");
        continue;
      }
      // Set only after the registry accepted the certificate, because DeletePendingChallenge
      // removes it on the strength of this flag.
      record.flags |= kChallengeCertificateAdded;
      if (!PostSigned(challenge_url, KidHeader(challenge_url), "{}", nullptr, log)) return AttemptResult::kFailed;
      record.flags |= kTlsAlpnChallengeAnswered;
    }
  }
  // Step 8: poll until no authorization is pending.
  bool pending = true;
  bool problem = false;
  // 161 cycles have 160 sleeps between them, about 80 seconds at the default 500 ms step, plus the
  // time of the requests.
  for (int cycle = 1; cycle <= kAcmePollCycles && pending; ++cycle) {
    if (cycle > 1) Sleep();
    pending = false;
    problem = false;
    for (auto& [identifier, record] : state.records) {
      if ((record.flags & kAuthorizationFinished) != 0) continue;
      uint32_t hits = registry_.ChallengeHits(record.identifier);
      if (record.handler) hits += record.handler->Hits();
      // Spares the server useless questions: with 3 hits at cycle 7 the record just waits, with 4
      // hits it is asked in each cycle. A record without enough hits is still asked at cycles 40,
      // 80, 120 and 160.
      if (hits < kAcmeHitsBeforeAsking && cycle % kAcmeAskEveryCycles != 0) {
        pending = true;
        continue;
      }
      std::string text;
      if (!PostAsGet(record.authorization_url, text, log)) return AttemptResult::kFailed;
      AcmeAuthorizationAnswer polled;
      (void)ReadAcmeAuthorization(text, polled);  // an unreadable answer has no status
      if (AcmeSameText(polled.status, "valid")) {
        record.flags |= kAuthorizationFinished | kAuthorizationValid;
      } else if (AcmeSameText(polled.status, "invalid")) {
        if (log != nullptr) log->LogText(kMsgAcmeAuthorizationInvalid, text.c_str());
        record.flags |= kAuthorizationFinished;
        problem = true;
      } else if (polled.status.empty()) {
        if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, text.c_str());
        problem = true;
      } else {
        // Any other status, such as "pending", keeps the loop going until the cycles run out.
        pending = true;
      }
      for (const AcmeChallengeAnswer& entry : polled.challenges) {
        if (!AcmeSameText(entry.status, "valid")) continue;
        if (entry.type == "http-01") record.flags |= kHttpChallengeValid;
        if (entry.type == "tls-alpn-01") record.flags |= kTlsAlpnChallengeValid;
      }
    }
  }
  // Step 9.
  state.CloseListeners();
  // pending is still true here when the cycles ran out before each authorization settled.
  if (!pending && !problem) {
    state.DeleteRecords();
    if (!AcmeUrlUsable(order.finalize)) {
      if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, answer.c_str());
      return AttemptResult::kFailed;
    }
    state.finalize_url = order.finalize;
    return AttemptResult::kAuthorized;
  }
  if (log != nullptr) {
    std::string identifiers;
    // Names the identifiers that never became valid, joined as "a.example, b.example".
    for (const auto& [identifier, record] : state.records) {
      if ((record.flags & kAuthorizationValid) != 0) continue;
      if (!identifiers.empty()) identifiers += ", ";
      identifiers += identifier;
    }
    log->LogText(kMsgAcmeAuthorizationInvalid, identifiers.c_str());
  }
  if (other_available) return AttemptResult::kNextAttempt;
  if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, state.chain_file.c_str());
  return AttemptResult::kFailed;
}

// Needs the finalize URL left by RunAttempt. Returns true only once the files are written.
bool AcmeClient::Finalize(OrderState& state, const CertificateParams& wanted, const CertificateConfig& files,
                          EVP_PKEY* key, NSquemot::GeneralLog* log) {
  // Step 10: the key to certify.
  EvpPkey new_key;
  if (key == nullptr) {
    int kind = 0;
    int parameter = 0;
    // A key kind asked for with this certificate wins; otherwise the client's own settings for
    // certificate keys apply.
    if (wanted.KeyKind() != 0) {
      kind = KeyTypeNid(wanted.KeyKind());
      parameter = static_cast<int>(wanted.key_parameter);
    } else {
      KeyParams(kind, parameter, KeyRole::kCertificate);
    }
    new_key = GenerateKey(kind, parameter);
    if (!new_key) {
      if (log != nullptr) {
        log->LogText(kMsgAcmeKeyGenerationFailed,
                     ("KeyType: " + std::to_string(kind) + ", KeyPar: " + std::to_string(parameter)).c_str());
      }
      return false;
    }
    key = new_key.get();
  }
  // Steps 11-13.
  std::string der;
  if (!MakeAcmeCertificateRequest(key, wanted.host_name, AcmeWantedNames(wanted), parameters_, der, log)) {
    return false;
  }
  // The request is binary DER and has to become base64url text to fit into the JSON string.
  const std::string payload = "{\"csr\": \"" + AcmeBase64UrlOf(der) + "\"}";
  std::string answer;
  if (!PostSigned(state.finalize_url, KidHeader(state.finalize_url), payload, &answer, log)) return false;
  AcmeOrderAnswer order;
  (void)ReadAcmeOrder(answer, order);  // an unreadable answer has no status
  // An order still "processing" is polled at its own URL until it settles.
  for (int cycle = 1; cycle <= kAcmePollCycles && AcmeSameText(order.status, "processing") && state.order_url;
       ++cycle) {
    Sleep();
    if (!PostAsGet(*state.order_url, answer, log)) return false;
    (void)ReadAcmeOrder(answer, order);
  }
  // Also catches an order still "processing" after the last cycle.
  if (!AcmeSameText(order.status, "valid") || !AcmeUrlUsable(order.certificate)) {
    if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, answer.c_str());
    return false;
  }
  // Step 14.
  std::string chain;
  if (!PostAsGet(order.certificate, chain, log)) return false;
  if (chain.empty()) {
    if (log != nullptr) log->LogText(kMsgAcmeAnswerLacks, "No cert");
    return false;
  }
  std::string key_pem;
  // The PEM is made before anything is written, so a failure here leaves the existing files as
  // they were.
  if (new_key) {
    key_pem = AcmePrivateKeyPem(new_key.get());
    if (key_pem.empty()) {
      if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, files.key_file.c_str());
      return false;
    }
  }
  const NSquemot::FileReplaceCalls& calls =
      options_.file_calls != nullptr ? *options_.file_calls : NSquemot::SystemFileReplaceCalls();
  // For a key supplied by the caller both the key file name and the PEM are passed empty.
  // Certificate and key go in one call, and failed_file tells which of them to report.
  const KeyFileWriteResult written =
      WriteCertificateFiles(files.chain_file, chain, new_key ? files.key_file : std::string(), key_pem, calls);
  if (!written.ok) {
    if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, written.failed_file.c_str());
    return false;
  }
  // Step 15.
  if (log != nullptr) log->LogText(kMsgAcmeCertificateWritten, files.chain_file.c_str());
  return true;
}

// Needs an account URL and a signing algorithm, else it stops before any order is placed. Tries
// the available methods in turn until one is authorized, then finalizes; kFailed ends it without
// trying the other method.
bool AcmeClient::OrderCertificate(const CertificateParams& wanted, const CertificateConfig& files, EVP_PKEY* key,
                                  NSquemot::GeneralLog* log) {
  if (log != nullptr) log->LogText(kMsgAcmeOrderStarts, files.chain_file.c_str());
  if (!account_url_ || AlgName(log).empty()) return false;
  OrderState state(registry_);
  state.chain_file = files.chain_file;
  // HTTP also needs an installed handler maker, since nothing else can build the answer to serve.
  state.http_available = !AcmeIsFalse(FindParam("INSECURE")) && InstalledAcmeHandlerMaker() != nullptr;
  state.tls_available = !AcmeIsFalse(FindParam("SECURE"));
  // Looks at the parameter again and not at http_available, which is also false when only the
  // handler maker is absent; the message is meant for two disabled settings.
  if (AcmeIsFalse(FindParam("INSECURE")) && !state.tls_available) {
    if (log != nullptr) log->LogText(kMsgAcmeLocalFailure, "Both, insecure and secure, disabled");
    return false;
  }
  const std::string* prefer = FindParam("PREFER");
  const bool prefer_http = prefer != nullptr && strcasecmp(prefer->c_str(), "http") == 0;
  while (state.http_available || state.tls_available) {
    // With both methods open and no PREFER, this is false, so TLS runs first and HTTP second;
    // PREFER "http" turns the order round. With one method left, that one is taken.
    const bool http = state.http_available && (!state.tls_available || prefer_http);
    (http ? state.http_available : state.tls_available) = false;
    const AttemptResult result = RunAttempt(state, wanted, http, log);
    if (result == AttemptResult::kFailed) return false;
    if (result == AttemptResult::kAuthorized) {
      // Needed for a second order that came back ready at once: that path skips the cleanup and
      // leaves the first attempt's records.
      state.DeleteRecords();
      return Finalize(state, wanted, files, key, log);
    }
  }
  // Reached when neither method was available to begin with.
  return false;
}

}  // namespace vantorel
