/*
 * Lets a test drive the client's whole ACME exchange without a network. Perform records each
 * request with its JWS parts decoded, then Respond chooses the answer by URL. The answers depend
 * on what came before: a new order forgets the answered challenge, a challenge POST records its
 * type, and the next read of the authorization turns that type into its configured outcome. Set
 * the knobs before the client sends what they affect, and read the request bytes after the order
 * has ended. The mutex covers the request list alone, so the rest relies on requests coming one at
 * a time.
 */
#pragma once
// A scripted ACME server behind the client's transport seam: a directory, a
// nonce source, accounts, one order with one authorization offering both
// challenges, finalize that answers "processing" first, and a certificate.
// Knobs make each answer fail the way a test needs; every request is kept.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "certificates/acme/acme_client.h"
#include "foundation/encoding/base64.h"

namespace vantorel::test_support {

// The string value of `"name": "` in a JSON text as the client writes it;
// empty when absent.
inline std::string FakeAcmeMember(const std::string& text, const std::string& name) {
  // The match is literal, with exactly one space after the colon, so a body spaced differently
  // reads as if the member were absent.
  const std::string opening = "\"" + name + "\": \"";
  const std::size_t at = text.find(opening);
  if (at == std::string::npos) return {};
  const std::size_t start = at + opening.size();
  // The value ends at the next quote and escapes are not interpreted. That suffices for the
  // base64url members read here.
  const std::size_t end = text.find('"', start);
  return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

// Text that does not decode gives an empty string, the same as an absent member, so a test that
// finds an empty payload cannot tell the two apart.
inline std::string FakeAcmeBase64UrlDecode(const std::string& text) {
  std::string bytes(static_cast<std::size_t>(NSquemot::Base64DecodedLength(static_cast<int64_t>(text.size())) + 4),
                    '\0');
  const int64_t length = NSquemot::Base64Decode(text.data(), static_cast<int64_t>(text.size()), bytes.data(),
                                                static_cast<int64_t>(bytes.size()), true);
  // Cuts the buffer, allocated with room to spare, to the decoded length. The test for a positive
  // value comes first because a negative one converted to size_t would ask for a huge string.
  bytes.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return bytes;
}

// One recorded request. The decoded fields stay empty when the body has no such members, as with a
// GET.
struct FakeAcmeRequest {
  std::string method;
  std::string url;
  std::string body;
  std::string body_type;
  // Of a JWS body: the decoded protected header and payload.
  std::string protected_header;
  std::string payload;
};

class FakeAcmeServer final : public AcmeTransport {
 public:
  static constexpr const char* kDirectory = "https://ca.test/dir";

  // Knobs.
  bool directory_fails = false;
  // When false, the directory leaves out newNonce.
  bool directory_has_nonce_url = true;
  // When false, the account answer lacks the Location header, which is where ACME puts the account
  // URL.
  bool account_has_location = true;
  std::string account_status = "valid";
  int bad_nonces = 0;  // the next POSTs answered badNonce
  std::string order_status = "pending";
  // The outcome after a challenge of a type was answered ("valid" unless
  // named here).
  std::map<std::string, std::string> outcomes;
  bool offer_http = true;
  bool offer_tls = true;
  bool empty_certificate = false;
  std::string authorization_suffix;  // appended to the authorization URL
  // The order tests compare the written chain file with this text byte for byte.
  std::string certificate_pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  // Runs when a challenge URL is POSTed (the order's handlers are in place).
  std::function<void(const std::string& type)> on_challenge;

  // Returns a copy made under the lock, so the caller can walk through it while further requests
  // are recorded.
  std::vector<FakeAcmeRequest> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<std::string> PostedUrls() {
    std::vector<std::string> urls;
    for (const FakeAcmeRequest& request : Requests()) {
      if (request.method == "POST") urls.push_back(request.url);
    }
    return urls;
  }

  // Fills in the message even when it returns false, so the caller can still read the status and
  // body of an error answer.
  bool Perform(HttpClientMessage& message, const HttpRequestParams& params) override {
    FakeAcmeRequest request;
    // An explicit method wins; without one, a body makes the request a POST.
    request.method = params.method != nullptr ? params.method : (params.body != nullptr ? "POST" : "GET");
    request.url = params.url;
    if (params.body != nullptr) request.body.assign(params.body, params.body_length);
    if (params.body_type != nullptr) request.body_type = params.body_type;
    request.protected_header = FakeAcmeBase64UrlDecode(FakeAcmeMember(request.body, "protected"));
    request.payload = FakeAcmeBase64UrlDecode(FakeAcmeMember(request.body, "payload"));
    {
      // The lock ends before Respond runs. Respond may call on_challenge, and a callback that
      // asked for Requests() would otherwise lock the same non-recursive mutex twice.
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    Answer answer = Respond(request);
    message.status = answer.status;
    message.headers = answer.headers;
    if (!answer.body.empty()) message.body.AppendStdString(answer.body);
    // An expected status of 0 accepts whatever was delivered. With 201 expected, a badNonce answer
    // of 400 yields false.
    return answer.delivered && (params.expected_status == 0 || params.expected_status == answer.status);
  }

 private:
  // Filled by position in Respond, so the order of the members matters there.
  struct Answer {
    bool delivered = true;
    uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
  };

  // The counter is raised before use: the first answer carries nonce-1, the next nonce-2, and no
  // nonce is given out twice.
  Answer WithNonce(uint16_t status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.headers.emplace_back("Replay-Nonce", "nonce-" + std::to_string(++nonce_count_));
    answer.body = std::move(body);
    return answer;
  }

  // The order of the checks is part of the script. The directory and the nonce URL come first and
  // so never use up a bad nonce, and that refusal comes before the URLs that change state.
  Answer Respond(const FakeAcmeRequest& request) {
    const std::string& url = request.url;
    if (url == kDirectory) {
      // Not delivered, with status 0: a connection that failed, as opposed to an HTTP error.
      if (directory_fails) return Answer{false, 0, {}, "Connection refused https://ca.test/dir"};
      std::string body = "{\"newAccount\": \"https://ca.test/new-acct\", \"newOrder\": \"https://ca.test/new-order\"";
      if (directory_has_nonce_url) body += ", \"newNonce\": \"https://ca.test/nonce\"";
      body += ", \"meta\": {\"termsOfService\": \"https://ca.test/tos\"}}";
      return Answer{true, 200, {{"Content-Type", "application/json"}}, body};
    }
    if (url == "https://ca.test/nonce") return WithNonce(200, "");
    // The refused POST changes nothing else. With bad_nonces at 1, the first new-acct gets 400
    // together with a fresh nonce, and a repeat gets 201.
    if (request.method == "POST" && bad_nonces > 0) {
      --bad_nonces;
      return WithNonce(400, "{\"type\": \"urn:ietf:params:acme:error:badNonce\", \"detail\": \"stale\"}");
    }
    if (url == "https://ca.test/new-acct") {
      Answer answer = WithNonce(201, "{\"status\": \"" + account_status + "\", \"orders\": \"https://ca.test/o\"}");
      if (account_has_location) answer.headers.emplace_back("Location", "https://ca.test/acct/7");
      return answer;
    }
    if (url == "https://ca.test/new-order") {
      // Numbers only the authorization URL. A second order lists authz/2 but shares order/1 and
      // finalize/1 with the first.
      ++orders_;
      // Without this, a second order would start with the outcome of the first one's challenge.
      challenge_answered_.clear();
      Answer answer = WithNonce(201, "{\"status\": \"" + order_status +
                                         "\", \"identifiers\": [{\"type\": \"dns\", \"value\": \"site.test\"}]," +
                                         " \"authorizations\": [\"https://ca.test/authz/" + std::to_string(orders_) +
                                         authorization_suffix + "\"], \"finalize\": \"https://ca.test/finalize/1\"}");
      // The order's own URL, which the client polls after finalize.
      answer.headers.emplace_back("Location", "https://ca.test/order/1");
      return answer;
    }
    // A prefix test, so it matches whatever number and suffix follow.
    if (url.rfind("https://ca.test/authz/", 0) == 0) {
      // Stays pending until a challenge of this order was answered. With outcomes holding invalid
      // for tls-alpn-01, that type then reads invalid, while http-01 reads valid.
      std::string status = "pending";
      if (!challenge_answered_.empty()) {
        const auto outcome = outcomes.find(challenge_answered_);
        status = outcome != outcomes.end() ? outcome->second : "valid";
      }
      std::string challenges;
      // Only the challenge that was answered takes on the new status; the other one remains
      // pending.
      if (offer_http) {
        challenges +=
            "{\"type\": \"http-01\", \"url\": \"https://ca.test/chall/http\", \"token\": \"tokH\", "
            "\"status\": \"" +
            std::string(challenge_answered_ == "http-01" ? status : "pending") + "\"}";
      }
      if (offer_tls) {
        if (!challenges.empty()) challenges += ", ";
        challenges +=
            "{\"type\": \"tls-alpn-01\", \"url\": \"https://ca.test/chall/tls\", \"token\": \"tokT\", "
            "\"status\": \"" +
            std::string(challenge_answered_ == "tls-alpn-01" ? status : "pending") + "\"}";
      }
      return WithNonce(200, "{\"status\": \"" + status +
                                "\", \"identifier\": {\"type\": \"dns\", \"value\": \"site.test\"}, \"challenges\": [" +
                                challenges + "]}");
    }
    if (url == "https://ca.test/chall/http" || url == "https://ca.test/chall/tls") {
      // The two URLs differ in their last letter: p in http, s in tls.
      challenge_answered_ = url.back() == 'p' ? "http-01" : "tls-alpn-01";
      // Called before the answer goes back, while the client is still inside its POST.
      if (on_challenge) on_challenge(challenge_answered_);
      return WithNonce(200, "{\"status\": \"processing\"}");
    }
    if (url == "https://ca.test/finalize/1") {
      // The payload is already decoded, but its csr member is base64url once more. Each finalize
      // overwrites the previous request.
      csr = FakeAcmeBase64UrlDecode(FakeAcmeMember(request.payload, "csr"));
      return WithNonce(200, "{\"status\": \"processing\", \"finalize\": \"https://ca.test/finalize/1\"}");
    }
    // Valid at the first poll, so one read of this URL is enough to reach the certificate.
    if (url == "https://ca.test/order/1") {
      return WithNonce(200, "{\"status\": \"valid\", \"certificate\": \"https://ca.test/cert/1\"}");
    }
    if (url == "https://ca.test/cert/1") return WithNonce(200, empty_certificate ? "" : certificate_pem);
    // A URL outside the script shows up as a 404 and not as a silent success.
    return WithNonce(404, "{\"type\": \"urn:ietf:params:acme:error:malformed\"}");
  }

  std::mutex mutex_;
  std::vector<FakeAcmeRequest> requests_;
  int nonce_count_ = 0;
  int orders_ = 0;
  // Type of the challenge answered in the current order, empty until then.
  std::string challenge_answered_;

 public:
  std::string csr;  // the DER request of the last finalize (read once the order ended)
};

}  // namespace vantorel::test_support
