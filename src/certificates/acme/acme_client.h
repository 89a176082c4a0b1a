#pragma once
// The ACME (RFC 8555) client: the account work of its construction (the
// parameter file, the account key, its JWK and thumbprint, the directory, a
// first nonce and the account), the signed requests, and the order of one
// certificate answered with http-01 or tls-alpn-01 challenges served by this
// process's listener registry.
#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "certificates/keys/key_handles.h"
#include "certificates/listeners/certificate_config.h"
#include "certificates/listeners/listener_registry.h"
#include "foundation/text/key_value_file.h"
#include "server_core/net/http_client_message.h"
#include "server_core/net/perform_http_request.h"
#include "server_core/settings/acme_directory_default.h"

namespace NSquemot {
class GeneralLog;
class FileReplaceCalls;
}  // namespace NSquemot

namespace vantorel {

inline constexpr uint32_t kMsgAcmeDirectoryUnavailable = 1000184;
inline constexpr uint32_t kMsgAcmeAccountKeyUnreadable = 1011020;
inline constexpr uint32_t kMsgAcmeAccountKeyNotWritten = 1011021;
inline constexpr uint32_t kMsgAcmeKeyGenerationFailed = 1011023;
inline constexpr uint32_t kMsgAcmeRequestFailed = 1011024;
inline constexpr uint32_t kMsgAcmeNoAlgorithm = 1011025;
inline constexpr uint32_t kMsgAcmeNoNonce = 1011026;
inline constexpr uint32_t kMsgAcmeNoJwk = 1011027;
inline constexpr uint32_t kMsgAcmeSigningFailed = 1011028;
inline constexpr uint32_t kMsgAcmeHeaderMissing = 1011029;
inline constexpr uint32_t kMsgAcmeAccountNotValid = 1011030;
inline constexpr uint32_t kMsgAcmeAnswerLacks = 1011031;
inline constexpr uint32_t kMsgAcmeLocalFailure = 1011032;
inline constexpr uint32_t kMsgAcmeHttpChallenge = 1011033;
inline constexpr uint32_t kMsgAcmeTlsAlpnChallenge = 1011034;
inline constexpr uint32_t kMsgAcmeNoChallenge = 1011035;
inline constexpr uint32_t kMsgAcmeAuthorizationInvalid = 1011036;
inline constexpr uint32_t kMsgAcmeOrderStarts = 1011038;
inline constexpr uint32_t kMsgAcmeCertificateWritten = 1011039;

// The signing input and the JWS body are built within this many bytes.
inline constexpr std::size_t kAcmeJwsRoom = 32768;
inline constexpr std::size_t kAcmeSignatureRoom = 8192;
// Longer authorization, challenge, order, finalize or certificate URLs are
// refused, never cut.
inline constexpr std::size_t kMaxAcmeUrl = 255;
// How often one signed request is sent again after a badNonce answer.
inline constexpr int kMaxAcmeNonceRetries = 5;
// Polling of authorizations and of a processing order.
inline constexpr int kAcmePollCycles = 161;
inline constexpr int kAcmeAskEveryCycles = 40;
inline constexpr uint32_t kAcmeHitsBeforeAsking = 4;
inline constexpr std::chrono::milliseconds kAcmePollStep{500};
// Shortens the poll step for tests (milliseconds, 1 to 500).
inline constexpr const char* kAcmePollStepVariable = "VANTOREL_ACME_POLL_MS";

// Flags of a PendingChallenge.
inline constexpr uint8_t kChallengeCertificateAdded = 0x01;
inline constexpr uint8_t kHttpChallengeAnswered = 0x02;
inline constexpr uint8_t kTlsAlpnChallengeAnswered = 0x04;
inline constexpr uint8_t kAuthorizationFinished = 0x08;
inline constexpr uint8_t kAuthorizationValid = 0x10;
inline constexpr uint8_t kHttpChallengeValid = 0x20;
inline constexpr uint8_t kTlsAlpnChallengeValid = 0x40;

// One HTTP exchange of the client; the process's goes through
// PerformHttpRequest, tests script their own.
class AcmeTransport {
 public:
  virtual ~AcmeTransport() = default;
  [[nodiscard]] virtual bool Perform(HttpClientMessage& message, const HttpRequestParams& params) = 0;
};
AcmeTransport& ProcessAcmeTransport();

// Makes the http-01 answer for a path (any host when `host` is none) with
// the key authorization as its text/plain body. The web layer installs its
// maker once at program start, before any order runs; without one the
// client offers no http-01 challenge.
using AcmeHandlerMaker = ListenerRegistry::HandlerRef (*)(ListenerRegistry* registry, const std::string& path,
                                                          const std::optional<std::string>& host,
                                                          const std::string& key_authorization);
void InstallAcmeHandlerMaker(AcmeHandlerMaker maker);
AcmeHandlerMaker InstalledAcmeHandlerMaker();

struct AcmeClientOptions {
  std::string directory_url = kDefaultAcmeDirectory;
  // The contact address when the parameter file has no EMAIL; empty: none.
  std::string default_contact;
  // Where the parameter file and the account key are; empty: the process's
  // base directory.
  std::string base_directory;
  AcmeTransport* transport = nullptr;                      // null: the process's
  ListenerRegistry* registry = nullptr;                    // null: the process's
  const NSquemot::FileReplaceCalls* file_calls = nullptr;  // null: the system's
  std::chrono::milliseconds poll_step = kAcmePollStep;
  // Used instead of a sleep between poll cycles when set (tests).
  void (*sleep)(std::chrono::milliseconds) = nullptr;
};

// The poll step from kAcmePollStepVariable, else kAcmePollStep.
std::chrono::milliseconds AcmePollStepFromEnvironment();

// One authorization of the order under way.
struct PendingChallenge {
  uint8_t flags = 0;
  std::optional<std::string> path;  // the http-01 path, key of its handler
  std::string identifier;
  std::string authorization_url;
  ListenerRegistry::HandlerRef handler;  // set when this record added it
};

// Removes the record's handler and challenge certificate from `registry`.
void DeletePendingChallenge(ListenerRegistry& registry, PendingChallenge& record);

class AcmeClient {
 public:
  enum class KeyRole : uint8_t { kAccount, kCertificate };

  // Does all account work; messages go to `log` when given. The client can
  // order only when account_url() is set afterwards.
  AcmeClient(AcmeClientOptions options, NSquemot::GeneralLog* log);
  AcmeClient(const AcmeClient&) = delete;
  AcmeClient& operator=(const AcmeClient&) = delete;
  ~AcmeClient();

  // The value of a parameter of the parameter file (name case ignored), or
  // null.
  const std::string* FindParam(std::string_view name) const;

  int KeyKind(KeyRole role) const;
  int KeySize(KeyRole role) const;
  int Curve(KeyRole role) const;
  // The kind, then the RSA size, the EC curve or 0.
  void KeyParams(int& kind, int& parameter, KeyRole role) const;
  // The JWS alg name of the account key and digest, computed once; empty
  // (after 1011025) when there is none.
  const std::string& AlgName(NSquemot::GeneralLog* log);
  // Moves the kept answer header `name` (case ignored) into `text`; true
  // when it is not empty. A missing one logs 1011029 with every kept header
  // when `log` is given and leaves `text` none.
  [[nodiscard]] bool TakeHeader(std::string_view name, std::optional<std::string>& text, NSquemot::GeneralLog* log);
  // Builds the flattened JWS of `protected_header` and `payload` (empty:
  // POST-as-GET) into `body`; false (1011028) when it does not fit or
  // cannot be signed.
  [[nodiscard]] bool BuildSignedBody(std::string_view protected_header, std::string_view payload, std::string& body,
                                     NSquemot::GeneralLog* log);
  // POSTs the JWS to `url`. An answer 400 of problem badNonce is signed
  // again with its nonce and sent again, at most kMaxAcmeNonceRetries times.
  // True for 200 or 201 with a Replay-Nonce (and `header_name` when asked,
  // into `header_text`); the answer body goes to `answer` when given.
  [[nodiscard]] bool PostSigned(std::string_view url, std::string_view protected_header, std::string_view payload,
                                std::string* answer, NSquemot::GeneralLog* log, const char* header_name = nullptr,
                                std::optional<std::string>* header_text = nullptr);
  [[nodiscard]] bool NewAccount(NSquemot::GeneralLog* log);
  // Orders a certificate for `wanted` and writes it (and a new key) to the
  // files of `files`; `key` is the key to certify, or null for a new one.
  [[nodiscard]] bool OrderCertificate(const CertificateParams& wanted, const CertificateConfig& files, EVP_PKEY* key,
                                      NSquemot::GeneralLog* log);

  const std::optional<std::string>& account_url() const { return account_url_; }
  const std::optional<std::string>& nonce() const { return nonce_; }
  const std::string& thumbprint() const { return thumbprint_; }
  const std::string& jwk() const { return jwk_; }
  const std::string& directory_url() const { return options_.directory_url; }
  const std::optional<std::string>& new_order_url() const { return new_order_; }
  const std::string& parameter_file() const { return parameter_file_; }
  const std::string& account_key_file() const { return account_key_file_; }
  EVP_PKEY* account_key() const { return account_key_.get(); }

 private:
  struct OrderState;
  enum class AttemptResult : uint8_t { kFailed, kNextAttempt, kAuthorized };

  [[nodiscard]] bool Request(const HttpRequestParams& params);
  [[nodiscard]] bool LoadAccountKey(NSquemot::GeneralLog* log);
  [[nodiscard]] bool ReadDirectory(NSquemot::GeneralLog* log);
  std::string KidHeader(std::string_view url);
  [[nodiscard]] bool PostAsGet(std::string_view url, std::string& answer, NSquemot::GeneralLog* log);
  AttemptResult RunAttempt(OrderState& state, const CertificateParams& wanted, bool http, NSquemot::GeneralLog* log);
  [[nodiscard]] bool Finalize(OrderState& state, const CertificateParams& wanted, const CertificateConfig& files,
                              EVP_PKEY* key, NSquemot::GeneralLog* log);
  void Sleep() const;

  AcmeClientOptions options_;
  ListenerRegistry& registry_;
  AcmeTransport& transport_;
  EvpPkey account_key_;
  HttpClientMessage message_;
  NSquemot::KeyValueMap parameters_;
  bool alg_name_known_ = false;
  std::string alg_name_;
  const EVP_MD* digest_ = nullptr;
  std::optional<std::string> new_nonce_, new_account_, new_order_, new_authz_, revoke_cert_, key_change_,
      terms_of_service_, website_, caa_identities_;
  std::optional<std::string> nonce_;
  std::string jwk_;
  std::optional<std::string> account_url_;
  std::string thumbprint_;
  std::string parameter_file_;
  std::string account_key_file_;
};

}  // namespace vantorel
