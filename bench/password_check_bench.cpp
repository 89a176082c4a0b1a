// The cost of a password check (its core: one lookup of the user's stored
// digest, one digest of the password, one constant-time comparison; and the
// whole UserManager::CheckPassword with its holds) and of the bearer-token
// lookup (alone, and the whole bearer path of UserManager::Authenticate),
// each beside a plain reference: one OpenSSL digest plus one hash lookup,
// and a std::unordered_map lookup under a std::shared_mutex.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/identity/request_context.h"
#include "server_core/settings/server_settings.h"
#include "users/login_name.h"
#include "users/oauth_token_maps.h"
#include "users/password_digest.h"
#include "users/user_context.h"
#include "users/user_manager.h"
#include "users/user_request.h"

namespace {

using vantorel::PasswordDigest;

// Login(i) ties the fixtures together: it names user i, and its text after a fixed prefix is that
// user's password. StoredDigests digests those passwords once, and the user table copies the same
// digests, so the core check, its reference and CheckPassword work on equal data. The bearer
// benchmarks take their texts from tokens issued during setup. The shared fixtures are built on
// first use, before the timed loops, and are never freed, so references into them stay valid in
// each thread.
const NSquemot::DigestType kSha512 = NSquemot::DigestTypeOf(EVP_sha512());
constexpr int kUsers = 1000;

// Letter and digit together repeat every 130 users, so the last character, 0x100 + i, is what
// keeps names distinct. User 27 gets "userB7" followed by U+011B. A name has 7 UTF-16 units, and
// the highest last character, U+04E7 for user 999, is still a single unit.
std::u16string Login(int i) {
  return u"user" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
         std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + std::u16string(1, static_cast<char16_t>(0x100 + i));
}

// The lambda runs once, under the static's initialisation. Afterwards the map is only read, so
// threads search it without a lock.
const std::unordered_map<std::u16string, PasswordDigest>& StoredDigests() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::u16string, PasswordDigest>();
    for (int i = 0; i < kUsers; ++i) {
      PasswordDigest digest;
      if (!vantorel::DigestPassword(kSha512, u"correct horse " + Login(i), digest)) std::abort();
      (*map)[Login(i)] = digest;
    }
    return map;
  }();
  return *table;
}

void BM_PasswordCheckCore(benchmark::State& state) {
  const auto& table = StoredDigests();
  const std::u16string login = Login(state.thread_index() % kUsers);
  const std::u16string password = u"correct horse " + login;
  for (auto _ : state) {
    const auto found = table.find(login);
    // The lookup comes first: for an unknown login the && stops before the end iterator is
    // dereferenced.
    const bool matches = found != table.end() && vantorel::PasswordMatches(kSha512, password, found->second.View());
    benchmark::DoNotOptimize(matches);
    if (!matches) state.SkipWithError("no match");
  }
}
BENCHMARK(BM_PasswordCheckCore)->Threads(1)->Threads(8)->UseRealTime();

void BM_PasswordCheckReference(benchmark::State& state) {
  const auto& table = StoredDigests();
  const std::u16string login = Login(state.thread_index() % kUsers);
  const std::u16string password = u"correct horse " + login;
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    const auto found = table.find(login);
    unsigned int size = 0;
    // EVP_Digest counts bytes, hence size() * 2: a password of 14 + 7 units is 42 bytes. It must
    // run before memcmp, which reads the size it sets, 64 for SHA-512. The match holds only while
    // DigestPassword hashes these same raw UTF-16 bytes.
    const bool matches = found != table.end() &&
                         EVP_Digest(password.data(), password.size() * 2, out, &size, EVP_sha512(), nullptr) == 1 &&
                         std::memcmp(out, found->second.bytes.data(), size) == 0;
    benchmark::DoNotOptimize(matches);
    if (!matches) state.SkipWithError("no match");
  }
}
BENCHMARK(BM_PasswordCheckReference)->Threads(1)->Threads(8)->UseRealTime();

struct Tokens {
  Tokens() {
    vantorel::OAuthGrant grant;
    grant.scopes.insert("1");
    for (int i = 0; i < kUsers; ++i) {
      auto token = std::make_unique<vantorel::OAuthIssuedToken>(grant, i);
      // Text and reference entry are taken before IssueToken, which receives the unique_ptr itself
      // and may leave it empty.
      texts.push_back(token->AccessToken());
      reference[token->AccessToken()] = i;
      if (!maps.IssueToken(token)) std::abort();
    }
  }
  vantorel::OAuthTokenMaps maps;
  std::vector<std::string> texts;
  std::unordered_map<std::string, int64_t> reference;
  std::shared_mutex reference_mutex;
};

Tokens& SharedTokens() {
  static auto* tokens = new Tokens();
  return *tokens;
}

void BM_BearerLookup(benchmark::State& state) {
  Tokens& tokens = SharedTokens();
  const std::string& text = tokens.texts[static_cast<std::size_t>(state.thread_index()) % tokens.texts.size()];
  NSquemot::RequestContext context(nullptr);
  for (auto _ : state) {
    const std::optional<vantorel::BearerGrant> grant = tokens.maps.GrantBearer(text, context);
    benchmark::DoNotOptimize(grant);
    if (!grant) state.SkipWithError("not filed");
  }
}
BENCHMARK(BM_BearerLookup)->Threads(1)->Threads(8)->UseRealTime();

void BM_BearerLookupReference(benchmark::State& state) {
  Tokens& tokens = SharedTokens();
  const std::string& text = tokens.texts[static_cast<std::size_t>(state.thread_index()) % tokens.texts.size()];
  for (auto _ : state) {
    // Taken inside the loop so that each lookup pays for its own lock and unlock. No code here
    // locks the mutex exclusively, so readers meet only each other.
    std::shared_lock<std::shared_mutex> lock(tokens.reference_mutex);
    const auto found = tokens.reference.find(text);
    benchmark::DoNotOptimize(found);
    if (found == tokens.reference.end()) state.SkipWithError("not filed");
  }
}
BENCHMARK(BM_BearerLookupReference)->Threads(1)->Threads(8)->UseRealTime();

// A user manager over kUsers users (role 1, SHA-512 digests of the same
// passwords as above) with one own bearer token per user.
class BenchUserContext final : public vantorel::UserContext {
 public:
  uint16_t UsersRoleCount() const override { return 10; }
  // The SHA-512 digest length in bytes. It must agree with UsersPasswordDigest below, with the
  // size given to UserTable and with the 64-byte rows Users copies.
  std::size_t UsersDigestSize() const override { return 64; }
  NSquemot::DigestType UsersPasswordDigest() const override { return kSha512; }
  uint8_t UsersAuthentication() const override { return vantorel::kAuthenticationOauth; }
};

// Offers no cookie and drops the one it is told to set, so Authenticate has only the token in the
// request to go by.
class NoCookies final : public vantorel::UserRequest {
 public:
  std::string_view RequestCookie(std::string_view /*name*/) const override { return {}; }
  void SetAuthMethodCookie(uint8_t /*kind*/, bool /*single*/) override {}
};

struct Users {
  Users() : manager(context) {
    vantorel::UserTextLengths lengths = vantorel::DefaultUserTextLengths();
    lengths[static_cast<std::size_t>(vantorel::UserText::kLoginName)] = 16;
    auto table = std::make_unique<vantorel::UserTable>(kUsers, lengths, 64);
    vantorel::UserColumns& columns = table->columns();
    // The row stride is read back from the table instead of assuming the 16 asked for above; a
    // login fills 7 units of its row.
    const std::size_t width = columns.widths[static_cast<std::size_t>(vantorel::UserText::kLoginName)];
    for (int i = 0; i < kUsers; ++i) {
      const auto row = static_cast<std::size_t>(i);
      // The key equals the user number given to OAuthIssuedToken below, which is how a bearer
      // token leads to this row.
      columns.keys[row] = i;
      columns.roles[row] = 1;
      const std::u16string login = Login(i);
      std::copy(login.begin(), login.end(),
                columns.texts[static_cast<std::size_t>(vantorel::UserText::kLoginName)] + row * width);
      const PasswordDigest& digest = StoredDigests().at(login);
      std::copy(digest.bytes.begin(), digest.bytes.begin() + 64, columns.digests + row * 64);
    }
    // Runs after the columns are filled and before the table is moved into the manager; columns
    // must not be used past that move.
    table->BuildEntries(10, {}, {});
    manager.ReplaceTable(std::move(table));
    vantorel::OAuthGrant grant;
    grant.token_bytes = 48;
    grant.scopes.insert("1");
    for (int i = 0; i < kUsers; ++i) {
      auto token = std::make_unique<vantorel::OAuthIssuedToken>(grant, i);
      bearer_texts.push_back(token->AccessToken());
      if (!manager.oauth().IssueToken(token)) std::abort();
    }
  }
  // Declared before the manager, which is built from it and destroyed first.
  BenchUserContext context;
  vantorel::UserManager manager;
  std::vector<std::string> bearer_texts;
};

Users& SharedUsers() {
  static auto* users = new Users();
  return *users;
}

void BM_CheckPassword(benchmark::State& state) {
  Users& users = SharedUsers();
  // The unfolded name is kept because the stored digest was made from it: the request carries the
  // folded login, but the password below must end in the original spelling.
  const std::u16string name = Login(state.thread_index() % kUsers);
  // The web server folds the name a request brings.
  const std::u16string login = vantorel::FoldedLoginName(name);
  NSquemot::RequestContext request(nullptr);
  // make_unique zeroes the array, so the extra element ends the copied name with a null.
  request.login_name = std::make_unique<char16_t[]>(login.size() + 1);
  std::copy(login.begin(), login.end(), request.login_name.get());
  request.password_or_token.SetPassword(u"correct horse " + name);
  for (auto _ : state) {
    // Each check gives up the binding of the one before.
    const bool bound = users.manager.CheckPassword(request);
    benchmark::DoNotOptimize(bound);
    if (!bound) state.SkipWithError("not bound");
  }
  // The last check's binding is still in place after the loop; it is given up here, while the
  // shared manager certainly exists.
  request.Reset();
}
BENCHMARK(BM_CheckPassword)->Threads(1)->Threads(8)->UseRealTime();

void BM_AuthenticateBearer(benchmark::State& state) {
  Users& users = SharedUsers();
  const std::string& text = users.bearer_texts[static_cast<std::size_t>(state.thread_index()) % kUsers];
  NSquemot::RequestContext request(nullptr);
  // Set once, outside the loop: repeated Authenticate calls on this request have to find the token
  // still there.
  request.password_or_token.SetToken(text);
  NoCookies http;
  for (auto _ : state) {
    const bool bound = users.manager.Authenticate(request, http, nullptr);
    benchmark::DoNotOptimize(bound);
    if (!bound) state.SkipWithError("not bound");
  }
  // Gives up what the last Authenticate bound, outside the timed loop.
  request.Reset();
}
BENCHMARK(BM_AuthenticateBearer)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
