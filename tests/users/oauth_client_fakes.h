#pragma once
// A host of the OAuth client's requests for tests: it records every request
// it is asked to send and answers from a script, and hands out bearers and
// server profiles set up by the test. A log that counts what it holds, for
// the messages that go only into an empty log.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captured_log.h"
#include "server_core/net/http_client_message.h"
#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"

namespace vantorel::test_support {

struct SentOAuthRequest {
  std::string url;
  std::string method;  // empty: the engine's default
  std::string body;
  bool has_body = false;
  std::string content_type;
  std::vector<std::string> headers;
  uint16_t expected_status = 0;
  uint32_t timeout_ms = 0;
  uint64_t size_limit = 0;
  std::string source_address;
  std::string certificate_path;
  std::string key_path;
  bool use_pool = false;
  const DestinationCheck* destination = nullptr;
};

struct ScriptedOAuthAnswer {
  bool sent = true;
  uint16_t status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class FakeOAuthClientHost final : public OAuthClientHost {
 public:
  ~FakeOAuthClientHost() = default;

  std::string WebClientCacheSetting() const override { return cache_setting; }
  std::string WebClientCacheOAuthSetting() const override { return oauth_cache_setting; }
  std::string CertPath() const override { return cert_path; }
  NSquemot::GeneralLog* Protocol() const override { return protocol; }

  bool SendRequest(HttpClientMessage& message, const HttpRequestParams& params, bool use_pool,
                   bool use_name_cache) override {
    SentOAuthRequest sent;
    sent.url = params.url;
    sent.method = params.method != nullptr ? params.method : "";
    sent.has_body = params.body != nullptr;
    if (params.body != nullptr) sent.body.assign(params.body, params.body_length);
    sent.content_type = params.body_type != nullptr ? params.body_type : "";
    if (params.extra_headers != nullptr) sent.headers = *params.extra_headers;
    sent.expected_status = params.expected_status;
    sent.timeout_ms = params.timeout_ms;
    sent.size_limit = params.size_limit;
    sent.source_address = params.source_address != nullptr ? params.source_address : "";
    sent.certificate_path = params.certificate_file != nullptr ? params.certificate_file : "";
    sent.key_path = params.key_file != nullptr ? params.key_file : "";
    sent.use_pool = use_pool && use_name_cache;
    sent.destination = params.destination;
    // The engine's trace: the addresses line, then what went out.
    if (params.trace != nullptr) *params.trace = "127.0.0.1 => 127.0.0.2\n" + sent.url + "\n" + sent.body;
    requests.push_back(std::move(sent));
    message.status = answer.status;
    if ((message.flags & kMessageKeepHeaders) != 0) message.headers = answer.headers;
    message.body.AppendStdString(answer.body);
    return answer.sent && (params.expected_status == 0 || params.expected_status == answer.status);
  }

  std::optional<HeldBearer> HoldBearer(std::string_view profile, std::string_view scope, const UserEntry* /*user*/,
                                       std::string_view /*target*/, OAuthToken* /*request_token*/,
                                       NSquemot::GeneralLog* log) override {
    bearer_asks.emplace_back(std::string(profile) + "(" + std::string(scope) + ")");
    if (bearer == nullptr) {
      if (log != nullptr && bearer_failure_message) (void)log->LogText(kMsgWebAuthProfileMissing, "profile");
      return std::nullopt;
    }
    bearer->LockRead();
    HeldBearer held;
    held.token = bearer.get();
    held.source_address = profile_source;
    return held;
  }

  std::optional<WebAuthProfile> ServerProfile(std::string_view /*profile*/, std::string_view /*target*/,
                                              const UserEntry* /*user*/, NSquemot::GeneralLog* /*log*/) override {
    return server_profile;
  }

  std::string cache_setting = "true";
  std::string oauth_cache_setting = "true";
  std::string cert_path;
  NSquemot::GeneralLog* protocol = nullptr;
  ScriptedOAuthAnswer answer;
  std::vector<SentOAuthRequest> requests;
  std::unique_ptr<OAuthToken> bearer;  // released by the caller after use
  bool bearer_failure_message = false;
  std::optional<std::string> profile_source;
  std::vector<std::string> bearer_asks;
  std::optional<WebAuthProfile> server_profile;
};

// A captured log whose pending count is the number of its lines.
class CountingOAuthLog final : public CapturedLog {
 public:
  size_t PendingCount() override { return lines().size(); }
};

}  // namespace vantorel::test_support
