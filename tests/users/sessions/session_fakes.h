#pragma once
// Fakes around the session table: a request with the cookies, headers, text
// and proof a test gives it, recording the cookies the table sets; a client
// connection with a peer address; login tokens by user; a counter source;
// a clock the test moves and a counting random source; and a small user
// table with sms_auth modes and display names.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fake_login_tokens.h"
#include "foundation/identity/request_context.h"
#include "user_fakes.h"
#include "users/oauth_sources.h"
#include "users/sessions/session_seams.h"
#include "users/user_table.h"

namespace vantorel::test_support {

class FakeSessionRequest final : public SessionRequest {
 public:
  std::string_view RequestCookie(std::string_view name) const override { return Find(cookies, name); }
  void SetAuthMethodCookie(uint8_t /*kind*/, bool /*single*/) override {}
  bool ReadSessionCookie(NSquemot::RequestContext& context) override {
    const auto found = cookies.find("csession");
    uint64_t id = 0;
    if (found == cookies.end() || !ReadSessionIdHex(found->second, id)) return false;
    context.session_id = id;
    context.flags |= NSquemot::kContextHasSessionId | NSquemot::kContextSessionFromCookie;
    return true;
  }
  bool HasResponseCookie(std::string_view name) const override { return response_cookies.contains(std::string(name)); }
  void AddResponseCookie(std::string_view name, std::string_view value, std::string_view attributes) override {
    response_cookies[std::string(name)] = std::string(value) + "; " + std::string(attributes);
  }
  std::string_view Header(std::string_view name) const override { return Find(headers, name); }
  std::string_view RequestText() const override { return text; }
  bool HasLoginElement() const override { return login_element; }
  std::span<const uint8_t> Proof() const override { return proof; }
  std::span<const uint8_t> RequestDigest() const override { return digest; }
  uint8_t Flags() const override { return flags; }
  void SetFlags(uint8_t bits) override { flags |= bits; }
  bool ClientGone() const override { return gone; }

  std::map<std::string, std::string> cookies;
  std::map<std::string, std::string> response_cookies;  // value and attributes
  std::map<std::string, std::string> headers;
  std::string text;
  bool login_element = false;
  std::vector<uint8_t> proof;
  std::vector<uint8_t> digest;
  uint8_t flags = 0;
  bool gone = false;

 private:
  static std::string_view Find(const std::map<std::string, std::string>& map, std::string_view name) {
    const auto found = map.find(std::string(name));
    return found == map.end() ? std::string_view() : std::string_view(found->second);
  }
};

// A peer given as text ("203.0.113.7", "::ffff:10.1.2.3", "2001:db8::1");
// empty: the address cannot be read.
class FakeConnection final : public ClientConnection {
 public:
  explicit FakeConnection(std::string peer, bool tls = false) : peer_(std::move(peer)), tls_(tls) {}
  bool PeerAddress(sockaddr_storage& address) const override {
    address = {};
    sockaddr_in v4{};
    if (inet_pton(AF_INET, peer_.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      std::memcpy(&address, &v4, sizeof v4);
      return true;
    }
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET6, peer_.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      std::memcpy(&address, &v6, sizeof v6);
      return true;
    }
    return false;
  }
  bool IsTls() const override { return tls_; }

 private:
  std::string peer_;
  bool tls_;
};

class FakeStatsSource final : public WebStatsSource {
 public:
  void SnapshotCache(StatCounterSnapshot& out, const StatCounterSnapshot* earlier) override {
    out = cache;
    if (earlier != nullptr) out.hits -= earlier->hits;
  }
  void ServedRequests(uint64_t& count, uint64_t& average) override {
    count = requests;
    average = average_request;
  }
  StatCounterSnapshot cache;
  uint64_t requests = 0;
  uint64_t average_request = 0;
};

// A clock the test sets and a random source that answers the kernel's bytes
// unless a test scripts the next 64-bit values.
struct SessionTestSources {
  SessionTestSources() {
    sources.now = [this] { return now.load(); };
    sources.random = [this](void* area, std::size_t count) {
      {
        const std::lock_guard<std::mutex> lock(mutex);
        if (count == sizeof(uint64_t) && !scripted.empty()) {
          const uint64_t value = scripted.front();
          scripted.erase(scripted.begin());
          std::memcpy(area, &value, sizeof value);
          return;
        }
      }
      OAuthSources::System().random(area, count);
    };
  }
  std::atomic<int64_t> now{1'700'000'000};
  std::mutex mutex;
  std::vector<uint64_t> scripted;
  OAuthSources sources;
};

struct SessionUser {
  int64_t key;
  std::u16string login;
  char16_t sms_auth = u'\0';
  std::u16string display_name = {};
};

// Built entries for `users`: login names up to 16 units, display names up
// to 40.
inline std::unique_ptr<UserTable> SessionUserTable(const std::vector<SessionUser>& users) {
  UserTextLengths lengths = DefaultUserTextLengths();
  lengths[static_cast<std::size_t>(UserText::kLoginName)] = 16;
  lengths[static_cast<std::size_t>(UserText::kDisplayName)] = 40;
  auto table = std::make_unique<UserTable>(users.size(), lengths, 4);
  UserColumns& columns = table->columns();
  const auto put = [&](UserText which, std::size_t row, const std::u16string& text) {
    PutUserText(columns, which, row, text);
  };
  for (std::size_t row = 0; row < users.size(); ++row) {
    columns.keys[row] = users[row].key;
    columns.roles[row] = 1;
    columns.divisions[row] = 1;
    columns.mail_profiles[row] = kNoMailProfile;
    columns.sms_auth[row * 2] = users[row].sms_auth;
    put(UserText::kLoginName, row, users[row].login);
    put(UserText::kDisplayName, row, users[row].display_name);
  }
  table->BuildEntries(10, {}, {});
  return table;
}

}  // namespace vantorel::test_support
