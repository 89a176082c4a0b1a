#pragma once
// The OAuth client's requests to outside servers: the form body of a token
// request, the reading of the token endpoint's JSON answer, the
// Authorization header by kind, and the request itself through the
// outgoing HTTP engine. Nothing here keeps state; everything runs on the
// caller's thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server_core/net/perform_http_request.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class OAuthToken;
class UserEntry;

inline constexpr uint32_t kMsgWebAuthProfileMissing = 1000157;
inline constexpr uint32_t kMsgTokenRequestFailed = 1000158;
inline constexpr uint32_t kMsgWebAuthError = 1000159;

// Bounds of a token request: the form body and the answer.
inline constexpr std::size_t kMostTokenRequestBody = 8192;
inline constexpr uint64_t kMostTokenAnswer = 8192;
inline constexpr uint32_t kTokenRequestTimeoutMs = 10000;
// The longest "user:password" whose Base64 still goes into a Basic header.
inline constexpr std::size_t kMostBasicCredentialsEncoded = 2027;

// Authorization kinds of an outgoing request.
inline constexpr uint8_t kAuthorizeNone = 0;
inline constexpr uint8_t kAuthorizeBasic = 2;
inline constexpr uint8_t kAuthorizeCachedBearer = 3;
inline constexpr uint8_t kAuthorizeGivenBearer = 4;
// Any other kind: the server-authentication profile named by the request.

// The string value of the top-level member `key` of a JSON object text.
// False (and `out` unchanged) when the text is no JSON object or the member
// is missing or not a string.
[[nodiscard]] bool ExtractJsonString(std::string_view text, std::string_view key, std::string& out);
// The lifetime "expires_in" of a token answer: a whole non-negative number
// or a text of decimal digits. False (and `out` unchanged) otherwise.
[[nodiscard]] bool ExtractJsonLifetime(std::string_view text, int64_t& out);

// Every byte but A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string FormEncode(std::string_view value);

// What a token request sends: the profile's texts and the request's own.
struct TokenRequestTexts {
  char kind = 'o';
  std::string_view client_id;
  std::string_view body_user;
  std::string_view body_password;  // the password grant's password, else the client secret
  std::string_view code_or_refresh;
  std::string_view redirect_address;
  std::string_view code_verifier;  // PKCE, with a code
  std::string_view scope;
  bool refresh = false;
};

// The form body "grant_type=..." of a token request; nothing when it would
// exceed kMostTokenRequestBody (it is never cut).
std::optional<std::string> BuildTokenRequestBody(const TokenRequestTexts& texts);

// "Basic " and the Base64 of "user:password"; "Basic " alone when the
// encoded pair would be longer than kMostBasicCredentialsEncoded.
std::string BasicAuthorizationValue(std::string_view user, std::string_view password);

// Whether a text may go into a header value: no control character.
bool IsHeaderValueText(std::string_view text);

// A web-auth profile as the requests use it.
struct WebAuthProfile {
  char kind = 0;
  std::string token_endpoint;
  std::string client_id;
  std::string body_user;
  std::string body_password;
  std::string basic_user;
  std::string basic_password;
  std::string target_pattern;
  std::optional<std::string> source_address;
  std::optional<std::string> certificate_path;
  std::optional<std::string> key_path;
  std::string name;                             // read back when read by id
  std::optional<std::u16string> login_service;  // when asked for
  std::optional<std::string> logout_address;    // kept for the login kinds
};

// A bearer handed out with a read hold; the holder releases it.
struct HeldBearer {
  HeldBearer() = default;
  // Takes the profile's connection texts over.
  HeldBearer(OAuthToken* held, std::optional<std::string>&& source, std::optional<std::string>&& certificate,
             std::optional<std::string>&& key)
      : token(held),
        source_address(std::move(source)),
        certificate_path(std::move(certificate)),
        key_path(std::move(key)) {}

  OAuthToken* token = nullptr;
  std::optional<std::string> source_address;
  std::optional<std::string> certificate_path;
  std::optional<std::string> key_path;
};

// What the OAuth client's requests ask of the application context: its
// settings, the protocol, the outgoing engine, the client token cache's
// bearers and the server-authentication profiles.
class OAuthClientHost {
 public:
  OAuthClientHost() = default;
  OAuthClientHost(const OAuthClientHost&) = delete;
  OAuthClientHost& operator=(const OAuthClientHost&) = delete;

  // The settings use_webclient_cache (unset: "true") and
  // use_webclient_cache_oauth (unset: empty), and cert_path (empty: none).
  virtual std::string WebClientCacheSetting() const { return "true"; }
  virtual std::string WebClientCacheOAuthSetting() const { return {}; }
  virtual std::string CertPath() const { return {}; }
  // The instance's protocol, or null.
  virtual NSquemot::GeneralLog* Protocol() const { return nullptr; }
  // Runs one request; the program's host calls SendHttpRequest.
  [[nodiscard]] virtual bool SendRequest(HttpClientMessage& message, const HttpRequestParams& params, bool use_pool,
                                         bool use_name_cache);
  // A cached bearer of the profile for the user, read-held for the caller
  // (the request's own web-auth token serves a login profile the cache has
  // none of); nothing when none can be had.
  virtual std::optional<HeldBearer> HoldBearer(std::string_view profile, std::string_view scope, const UserEntry* user,
                                               std::string_view target, OAuthToken* request_token,
                                               NSquemot::GeneralLog* log) = 0;
  // The server-authentication profile (kind 'b', 'n' or 't') of the name
  // that admits the target; nothing when none passes.
  virtual std::optional<WebAuthProfile> ServerProfile(std::string_view profile, std::string_view target,
                                                      const UserEntry* user, NSquemot::GeneralLog* log) = 0;

 protected:
  ~OAuthClientHost() = default;
};

// Whether the process's pool and name cache serve a request of the reuse
// mode (0 outgoing requests, 2 token requests) under use_webclient_cache.
bool UsesWebClientCache(std::string_view setting, uint8_t mode);
// The reuse mode of token requests from use_webclient_cache_oauth.
uint8_t OAuthWebClientCacheMode(std::string_view setting);

// An outgoing request with its Authorization chosen by kind.
struct AuthorizedRequest {
  std::string_view url;
  uint16_t expected_status = 0;
  std::string_view body;
  bool has_body = false;  // POST even when the body is empty
  const char* content_type = nullptr;
  uint8_t authorization = kAuthorizeNone;
  std::string_view user_or_profile;  // Basic user, profile name or bearer text
  std::string_view password_or_scope;
  const UserEntry* user = nullptr;
  // The web-auth token the request came with, read-held by it; or null.
  OAuthToken* request_token = nullptr;
  uint32_t timeout_ms = 0;
  uint64_t size_limit = 0;
  std::vector<std::string> headers;  // extra header lines
  std::optional<std::string> source_address;
  std::optional<std::string> certificate_path;
  std::optional<std::string> key_path;
  uint8_t reuse_mode = 0;
  const char* method = nullptr;  // null: the engine's choice
  std::string* trace = nullptr;  // receives what the engine sent last
  // The destination rule for a URL a caller chose; null: none.
  const DestinationCheck* destination = nullptr;
};

// Sends the request with its Authorization header; false without sending
// when no bearer or server profile comes, or a credential holds a control
// character (message 1000158).
[[nodiscard]] bool SendAuthorizedRequest(OAuthClientHost& host, HttpClientMessage& message, AuthorizedRequest request,
                                         NSquemot::GeneralLog* log);

// Writes 1000159 to the log when there is one; answers false.
[[nodiscard]] bool ReportWebAuthError(NSquemot::GeneralLog* log);

// The lifetime assumed when a token answer names none.
inline constexpr int64_t kAssumedTokenLifetime = 3600;

// A token request to a profile's token endpoint.
struct TokenRequest {
  const WebAuthProfile* profile = nullptr;
  char kind = 'o';                 // the grant (the profile's kind, or 'c' for a code)
  std::string_view protocol_name;  // the profile name for the protocol; empty: none
  std::string_view code_or_refresh;
  std::string_view redirect_address;
  std::string_view code_verifier;
  bool refresh = false;
  bool with_head = false;
  // The answer; with its head when asked, and then empty when none came.
  std::string* reply = nullptr;
  std::string* engine_text = nullptr;   // the engine's error text
  std::string* request_text = nullptr;  // the request as sent; untouched when nothing was sent
  // The lifetime a granted token gets when the answer names none; none
  // leaves the token's expiry as it was, for a caller that must tell.
  std::optional<int64_t> unanswered_lifetime = kAssumedTokenLifetime;
  // The destination rule when a caller chose the token endpoint; null: none
  // (a stored profile's endpoint).
  const DestinationCheck* destination = nullptr;
};

// Requests a token for `token` (its scope is sent). True when the answer held
// a string access token fit for a header: then the access text and the
// expires-in value (the answered lifetime, else the request's
// unanswered_lifetime) are set.
// Whenever the answer was read the refresh and id tokens are replaced or
// cleared. Failures log 1000158 without any token text.
[[nodiscard]] bool RequestToken(OAuthClientHost& host, OAuthToken& token, const TokenRequest& request,
                                NSquemot::GeneralLog* log);

}  // namespace vantorel
