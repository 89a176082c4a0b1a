// The session table with fake requests, connections and token stores, an
// injected clock and the kernel's random bytes (scripted where a test needs
// a given id).
#include "users/sessions/web_session_table.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "captured_log.h"
#include "foundation/buffer/buffer.h"
#include "foundation/identity/request_context.h"
#include "server_core/settings/server_settings.h"
#include "session_fakes.h"
#include "users/oauth_grant.h"
#include "users/oauth_issued_token.h"
#include "users/oauth_token_maps.h"

namespace vantorel {
namespace {

using test_support::CapturedLog;
using test_support::FakeConnection;
using test_support::FakeSessionRequest;
using test_support::SessionTestSources;
using test_support::SessionUser;
using test_support::SessionUserTable;

// Lower-case hex without leading zeros, so 0x5eed gives "5eed". This is the form the session
// cookie has, and the tests build their session= texts and cookies from it. A 64-bit id needs at
// most 16 digits, so 24 characters also hold the closing NUL.
std::string IdHex(uint64_t id) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(id));
  return text;
}

// The captured log, also counting the close lines written while the table's
// lock was held: a log write there would hold up every other request.
class LockWatchingLog : public CapturedLog {
 public:
  // The probe takes the table's read lock and gives it back at once, so it leaves the table as it
  // was. The fixture's tests run on one thread, so a refused probe means that the very call
  // writing the line still holds the table. The line is captured in both cases.
  uint32_t LogText(uint32_t id, const char* text) override {
    if (table != nullptr && (id == kMsgSessionClosed || id == kMsgSessionExpired)) {
      if (table->TryLockRead()) {
        table->UnlockRead();
      } else {
        ++written_under_lock;
      }
    }
    return CapturedLog::LogText(id, text);
  }

  // Null turns the probe off, which is needed while no complete table exists.
  WebSessionTable* table = nullptr;
  int written_under_lock = 0;
};

// Shared setup: three users, a settable clock and random source, a capturing log and the table
// under test. The table is not made here; each test calls MakeTable with its own settings first.
// Members are destroyed in reverse order, so the table goes before the log, the sources and the
// user entries it refers to.
class SessionTable : public ::testing::Test {
 protected:
  // The users differ in their sms_auth mode: anna has none, bob's "Y" encrypts every session, and
  // cyril's "P" depends on the peer address. The markup characters in two of the display names are
  // there for the session list's escaping.
  SessionTable() {
    users_ = SessionUserTable(
        {{1, u"anna", u'\0', u"Anna <&> Nováková"}, {2, u"bob", u'Y', u"Bob \"B\""}, {3, u"cyril", u'P', u"Cyril"}});
  }

  // The other settings keep their defaults. The digest size becomes the length of a session's
  // code, the lifetime is in minutes, and authentication is a set of kAuthentication bits.
  static WebSessionSettings Settings(unsigned digest_size, int64_t session_last_minutes, uint8_t authentication) {
    WebSessionSettings settings;
    settings.digest_size = digest_size;
    settings.session_last_minutes = session_last_minutes;
    settings.authentication = authentication;
    return settings;
  }

  // Also replaces an earlier table. The log's pointer is cleared first, so that a close line
  // written while the old table is destroyed does not probe a table that is being torn down.
  void MakeTable(WebSessionSettings settings = {}) {
    log_.table = nullptr;
    table_ = std::make_unique<WebSessionTable>(&log_, settings, sources_.sources);
    log_.table = table_.get();
  }

  // A context bound to the user (without holds on a manager).
  void Bind(NSquemot::RequestContext& context, int64_t key) { context.user_entry = users_->FindByKey(key); }

  // The session comes back read-held, and the caller must give it back with UnlockRead. Without a
  // connection there is no peer address to judge, and without a request there is no cookie to set
  // and no agent to log.
  WebSession* Create(int64_t key, const ClientConnection* connection = nullptr, FakeSessionRequest* request = nullptr) {
    NSquemot::RequestContext context(nullptr);
    Bind(context, key);
    return table_->CreateSession(key, context, connection, request, nullptr);
  }

  // Looks the session up under the user's key and gives the hold back at once. The lookup is not
  // neutral: it stamps the session's last use, which the expiry and list tests rely on. It must
  // not be called for a session this thread holds for writing.
  bool IsFiled(int64_t key, uint64_t id) {
    WebSession* session = table_->FindSession(key, id);
    if (session != nullptr) session->UnlockRead();
    return session != nullptr;
  }

  LockWatchingLog log_;
  SessionTestSources sources_;
  std::unique_ptr<UserTable> users_;
  std::unique_ptr<WebSessionTable> table_;
};

TEST_F(SessionTable, IdsAreRandomNeverZeroAndNeverFiledTwice) {
  MakeTable();
  std::set<uint64_t> ids;
  std::vector<WebSession*> sessions;
  // The keys run 1, 2, 3, 1 and so on, so the ids are compared across users and not just within
  // one. The sessions stay held until the end of the test.
  for (int i = 0; i < 64; ++i) {
    WebSession* session = Create(1 + i % 3);
    sessions.push_back(session);
    ids.insert(session->id());
  }
  EXPECT_EQ(ids.size(), 64U);
  EXPECT_EQ(ids.count(0), 0U);
  // Counts ids whose successor was also drawn. A counter would give 63 such pairs for 64 ids,
  // while random 64-bit ids should give none; the bound leaves room for one chance pair.
  int consecutive = 0;
  for (const uint64_t id : ids) consecutive += static_cast<int>(ids.count(id + 1));
  EXPECT_LT(consecutive, 2) << "ids do not run in sequence";

  // A draw of 0 or of a filed id is drawn again.
  const uint64_t filed = sessions.front()->id();
  // The script feeds three draws to one creation: 0 is refused, the first session's id is refused
  // because it is still filed, and 0x5eed is taken.
  sources_.scripted = {0, filed, 0x5eed};
  WebSession* drawn = Create(1);
  EXPECT_EQ(drawn->id(), 0x5eedU);
  sessions.push_back(drawn);
  for (WebSession* session : sessions) session->UnlockRead();
}

TEST_F(SessionTable, TheCookieIsHttpOnlyLaxAndSecureOnlyOnTls) {
  MakeTable();
  struct Case {
    bool tls;
    const char* attributes;
  };
  // The two cases differ only in the connection's IsTls answer, which must add Secure and change
  // nothing else.
  for (const Case& c :
       {Case{false, "Path=/; HttpOnly; SameSite=Lax"}, Case{true, "Path=/; HttpOnly; SameSite=Lax; Secure"}}) {
    FakeConnection connection("10.0.0.1", c.tls);
    FakeSessionRequest request;
    WebSession* session = Create(1, &connection, &request);
    // The fake request joins value and attributes with "; ", so this compares the whole cookie:
    // the session's id in hex, then the attributes in their exact order.
    EXPECT_EQ(request.response_cookies["csession"], IdHex(session->id()) + "; " + c.attributes);
    // A response that already has the cookie keeps it.
    request.response_cookies["csession"] = "kept";
    // The second session has an id of its own, yet the cookie already on the response is left
    // alone.
    WebSession* second = Create(1, &connection, &request);
    EXPECT_EQ(request.response_cookies["csession"], "kept");
    session->UnlockRead();
    second->UnlockRead();
  }
}

TEST_F(SessionTable, TheCreationLineNamesTheTagAddressAndAgentButNeverTheId) {
  MakeTable();
  // An IPv4 address mapped into IPv6 is logged in its plain IPv4 form, as the expected line below
  // shows.
  FakeConnection connection("::ffff:203.0.113.7");
  FakeSessionRequest request;
  // The agent is the client's own text. Written as it stands, its CR LF would start a new log line
  // that looks like an entry of its own, so each control character must come out as a question
  // mark.
  request.headers["user-agent"] = "Agent\r\n1000005 forged\x7f";
  NSquemot::RequestContext context(nullptr);
  Bind(context, 1);
  // The flag marks the context as impersonating and impersonator_id says who does it; together
  // they give the "impersonate 42" part of the line.
  context.flags2 = NSquemot::kContextImpersonating;
  context.impersonator_id = 42;
  WebSession* session = table_->CreateSession(1, context, &connection, &request, nullptr);
  char tag[16];
  std::snprintf(tag, sizeof tag, "%08x", session->tag());
  EXPECT_EQ(log_.Texts(kMsgSessionCreated),
            (std::vector<std::string>{std::string(tag) +
                                      " of anna impersonate 42 from 203.0.113.7 on Agent??1000005 forged?"}));
  // The id is enough to resume a session, so the line carries the separate tag instead, which
  // still tells sessions apart.
  EXPECT_FALSE(log_.Contains(IdHex(session->id()))) << "the id never reaches the log";

  // Without a connection, a request or an impersonation only the tag and
  // the login; a long agent is cut at 2047 characters.
  FakeSessionRequest long_agent;
  long_agent.headers["user-agent"] = std::string(3000, 'x');
  WebSession* plain = Create(2, nullptr, &long_agent);
  // The size compared is that of the whole line, with the tag and the login in it, not of the
  // agent alone.
  EXPECT_EQ(log_.Texts(kMsgSessionCreated).back().size(), kSessionLogLineMax);
  WebSession* bare = Create(2);
  std::snprintf(tag, sizeof tag, "%08x", bare->tag());
  EXPECT_EQ(log_.Texts(kMsgSessionCreated).back(), std::string(tag) + " of bob");
  // The first session is handed to the context instead of being unlocked here like the other two.
  context.session = session;
  plain->UnlockRead();
  bare->UnlockRead();
}

TEST(SessionEncryption, FollowsTheUsersModeAndThePeerAddress) {
  struct Case {
    char16_t mode;
    const char* peer;  // null: no connection; "": unreadable
    bool encrypted;
  };
  const Case cases[] = {
      {u'Y', nullptr, true},
      {u'Y', "192.168.1.5", true},
      {u'N', "203.0.113.7", false},
      {u'\0', "203.0.113.7", false},
      {u'S', "203.0.113.7", false},
      {u'P', nullptr, false},
      {u'P', "203.0.113.7", true},
      {u'P', "192.168.1.5", false},
      {u'P', "172.20.0.1", false},
      {u'P', "172.16.0.1", false},
      {u'P', "172.31.255.255", false},
      {u'P', "172.32.0.1", true},
      {u'P', "172.15.255.255", true},
      {u'P', "10.1.2.3", false},
      {u'P', "127.0.0.1", false},
      {u'P', "169.254.3.4", false},
      {u'P', "169.253.3.4", true},
      {u'P', "11.0.0.1", true},
      {u'P', "::ffff:10.1.2.3", false},
      {u'P', "::ffff:203.0.113.7", true},
      {u'P', "2001:db8::1", true},
      {u'P', "::1", true},
      {u'P', "", true},
  };
  for (const Case& c : cases) {
    // A missing connection is passed as a null pointer. It needs its own branch because
    // FakeConnection's string cannot be built from a null peer.
    if (c.peer == nullptr) {
      EXPECT_EQ(SessionIsEncrypted(c.mode, nullptr), c.encrypted) << static_cast<int>(c.mode);
      continue;
    }
    const FakeConnection connection(c.peer);
    EXPECT_EQ(SessionIsEncrypted(c.mode, &connection), c.encrypted) << static_cast<char>(c.mode) << " " << c.peer;
  }
}

// The client's side of the proof: key and IV from the salt and the code.
struct ClientKey {
  // AES-256 takes a key of 32 bytes, and CBC an IV of one 16-byte block.
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, 16> iv{};
  explicit ClientKey(const WebSession& session) {
    // The cipher, the digest, the 3 rounds and the order of salt and code must all match the
    // session's own derivation, or neither side can read the other. The call answers the key's
    // length in bytes, so 32 also shows that it succeeded. A constructor cannot use ASSERT, hence
    // EXPECT.
    EXPECT_EQ(EVP_BytesToKey(EVP_aes_256_cbc(), EVP_sha256(), session.salt().data(), session.code().data(),
                             static_cast<int>(session.code().size()), 3, key.data(), iv.data()),
              32);
  }
  // Encrypts or decrypts in one go with the same key and IV each time. Padding fills the last
  // block and adds a full one when the input already ends on a block: a 32-byte digest becomes 48
  // bytes, and decrypting those 48 gives 32 again.
  std::vector<uint8_t> Run(bool encrypt, const std::vector<uint8_t>& input) const {
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    // CBC can write up to one 16-byte block more than it reads, so 32 spare bytes are enough in
    // both directions.
    std::vector<uint8_t> out(input.size() + 32);
    int first = 0;
    int last = 0;
    EXPECT_EQ(EVP_CipherInit_ex(context, EVP_aes_256_cbc(), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
    EXPECT_EQ(EVP_CipherUpdate(context, out.data(), &first, input.data(), static_cast<int>(input.size())), 1);
    // The final step writes the padded last block, or checks and strips the padding when
    // decrypting. It must write behind the bytes that the update already gave out.
    EXPECT_EQ(EVP_CipherFinal_ex(context, out.data() + first, &last), 1);
    EVP_CIPHER_CTX_free(context);
    // Drops the unused tail, so that callers can compare whole vectors and sizes.
    out.resize(static_cast<std::size_t>(first) + static_cast<std::size_t>(last));
    return out;
  }
};

std::vector<uint8_t> Sha256(const std::string& text) {
  std::vector<uint8_t> digest(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

TEST_F(SessionTable, AClientProvesItsRequestsWithTheSessionKey) {
  MakeTable();
  FakeSessionRequest login;
  login.login_element = true;
  NSquemot::RequestContext context(nullptr);
  Bind(context, 2);  // "Y": every session encrypted
  // The login makes the session and leaves it, held, in the context. A failure must stop the test
  // here, since the following lines use that session.
  ASSERT_TRUE(table_->LoginFromXml(login, context, nullptr));
  auto* session = static_cast<WebSession*>(context.session);
  ASSERT_TRUE(session->encrypted());
  EXPECT_EQ(session->flags(), kSessionEncrypted | kSessionCodeBySms);
  EXPECT_EQ(session->code().size(), kDefaultSessionCodeLength);
  // The login itself counts as proven although the request carries no proof: the client can have
  // no key before the session exists.
  EXPECT_TRUE(login.flags & kRequestProven);
  EXPECT_TRUE(context.flags & NSquemot::kContextEncryptedSession);
  // The client's key and the id are copied out before the Reset, because the context gives up the
  // session there.
  const ClientKey client(*session);
  const uint64_t id = session->id();
  context.Reset();

  const std::vector<uint8_t> digest = Sha256("<request><get-sessions/></request>");
  // A proof is the request's SHA-256 encrypted with the session's key. Its 32 bytes grow to 48
  // with the padding.
  const std::vector<uint8_t> proof = client.Run(true, digest);
  ASSERT_EQ(proof.size(), kSessionProofSize);
  // Encrypted with the right key and padded correctly, so this one decrypts without error and can
  // be refused only by comparing the digests.
  std::vector<uint8_t> wrong = client.Run(true, Sha256("another request"));
  std::vector<uint8_t> corrupted = proof;
  corrupted.back() ^= 0x01;  // the padding no longer reads
  struct Case {
    const char* name;
    std::vector<uint8_t> proof;
    bool proven;
  };
  // The short proof is cut by one whole block to 32 bytes, so it is still a multiple of the block
  // size and fails on its length or its padding. The missing one shows that an encrypted session
  // does not resume on the id alone.
  const Case cases[] = {{"right", proof, true},
                        {"wrong digest", wrong, false},
                        {"short", std::vector<uint8_t>(proof.begin(), proof.end() - 16), false},
                        {"corrupted", corrupted, false},
                        {"missing", {}, false}};
  for (const Case& c : cases) {
    FakeSessionRequest request;
    request.text = "/xml?session=" + IdHex(id) + "~";
    request.proof = c.proof;
    request.digest = digest;
    // The context was reset after its last use, so the user is bound again for each case.
    Bind(context, 2);
    EXPECT_EQ(table_->ResumeSession(request, context, nullptr), c.proven) << c.name;
    EXPECT_EQ((request.flags & kRequestProven) != 0, c.proven) << c.name;
    // The lookup comes before the proof: even a refused request leaves the session's id in the
    // context, so the answer of ResumeSession, not the id, tells whether the request may go on.
    EXPECT_EQ(context.session_id, id) << c.name << ": found either way";
    context.Reset();
  }

  // The reply's digest, encrypted by the session, decrypts to the reply's
  // SHA-256.
  WebSession* found = table_->FindSession(2, id);
  ASSERT_NE(found, nullptr);
  const std::vector<uint8_t> reply = Sha256("<reply status=\"ok\"/>");
  std::array<uint8_t, kSessionProofSize> encrypted{};
  // The reply goes the other way with the same key: the session encrypts, and the client's
  // decryption must give the digest back.
  ASSERT_EQ(found->Encrypt(reply, encrypted), static_cast<int>(kSessionProofSize));
  EXPECT_EQ(client.Run(false, std::vector<uint8_t>(encrypted.begin(), encrypted.end())), reply);
  std::array<uint8_t, kSessionProofSize> plain{};
  // Decrypt answers the length of the plain text. The digest fills only the first 32 of the
  // buffer's 48 bytes, so just those are compared.
  EXPECT_EQ(found->Decrypt(proof, plain), static_cast<int>(kSessionDigestSize));
  EXPECT_EQ(std::vector<uint8_t>(plain.begin(), plain.begin() + 32), digest);
  found->UnlockRead();
  EXPECT_FALSE(log_.Contains(IdHex(id)));
}

TEST_F(SessionTable, ALongDigestSizeIsLoweredToTheCodeField) {
  // The message carries the size that was asked for, 64, while the table's settings hold the
  // lowered one. Bob is used because his sessions are encrypted, and the code is part of the key.
  MakeTable(Settings(64, 30, 0));
  EXPECT_EQ(log_.Texts(kMsgSessionCodeLowered), (std::vector<std::string>{"64"}));
  EXPECT_EQ(table_->settings().digest_size, kSessionCodeMax);
  WebSession* session = Create(2);
  EXPECT_EQ(session->code().size(), kSessionCodeMax);
  session->UnlockRead();
}

TEST_F(SessionTable, ResumeAndLoginFindOrMakeSessionsOnlyUnderTheUsersKey) {
  MakeTable();
  // Anna's known session and Cyril's stay filed through the cases. Both are released at once, as
  // the lookups below take holds of their own.
  WebSession* existing = Create(1);
  const uint64_t known = existing->id();
  existing->UnlockRead();
  WebSession* others = Create(3);
  const uint64_t cyrils = others->id();
  others->UnlockRead();

  // kFound means anna's known session is resumed, kNew a session with a fresh id, and kFail no
  // session and no cookie.
  enum class Expect { kFound, kNew, kFail };
  struct Case {
    const char* name;
    std::string text;
    std::string cookie;  // empty: none
    bool login;          // LoginFromXml instead of ResumeSession
    bool held;           // the context resumed the known session first
    Expect expect;
    // Whether the known session must be gone after the call.
    bool old_closed;
  };
  const std::string hex = IdHex(known);
  std::string upper = hex;
  // Hex digits in a request are read in either case, although the table writes lower-case ones.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The case that closes the known session comes last.
  const Case cases[] = {
      {"text id ended by ~", "/xml?session=" + hex + "~digest=x", "", false, false, Expect::kFound, false},
      {"text id at the end", "/xml?a=1&session=" + hex, "", false, false, Expect::kFound, false},
      {"upper-case text id", "/xml?session=" + upper + "~", "", false, false, Expect::kFound, false},
      {"cookie id found", "/xml", hex, false, false, Expect::kFound, false},
      {"cookie id unknown", "/xml", "abc123", false, false, Expect::kNew, false},
      {"cookie id of another user", "/xml", IdHex(cyrils), false, false, Expect::kNew, false},
      {"unknown explicit id", "/xml?session=abc123~", "", false, false, Expect::kFail, false},
      {"explicit id of another user", "/xml?session=" + IdHex(cyrils) + "~", "", false, false, Expect::kFail, false},
      {"no hex digit", "/xml?session=~", hex, false, false, Expect::kFail, false},
      {"17 hex digits", "/xml?session=10000000000000000~", "", false, false, Expect::kFail, false},
      {"no cookie", "/xml", "", false, false, Expect::kFail, false},
      {"unreadable cookie", "/xml", "zz", false, false, Expect::kFail, false},
      {"no login element", "/xml", hex, true, false, Expect::kFail, false},
      {"login without a session", "", "", true, false, Expect::kNew, false},
      {"login with an old session from the cookie", "/xml", hex, true, true, Expect::kNew, false},
      {"login with an explicit old session", "/xml?session=" + hex + "~", "", true, true, Expect::kNew, true},
  };
  // An id in the text decides alone: if it is unknown, malformed or another user's, the request
  // fails, and a good cookie does not help, as the "no hex digit" case shows. A cookie is weaker:
  // a readable id that is not anna's just leads to a new session. Seventeen hex digits do not fit
  // 64 bits and are refused, not cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = table_->SessionCount();
    FakeSessionRequest request;
    request.text = c.text;
    // The one login case without its element is recognized by its name.
    request.login_element = c.login && std::string(c.name) != "no login element";
    if (!c.cookie.empty()) request.cookies["csession"] = c.cookie;
    NSquemot::RequestContext context(nullptr);
    Bind(context, 1);
    // Puts the known session into the context first, by its cookie or its explicit id, so that the
    // login finds an old session there.
    if (c.held) {
      ASSERT_TRUE(table_->ResumeSession(request, context, nullptr));
    }
    const bool answered =
        c.login ? table_->LoginFromXml(request, context, nullptr) : table_->ResumeSession(request, context, nullptr);
    EXPECT_EQ(answered, c.expect != Expect::kFail);
    if (c.expect == Expect::kFail) {
      EXPECT_EQ(table_->SessionCount(), before) << "nothing created";
      EXPECT_EQ(context.session, nullptr);
      EXPECT_TRUE(request.response_cookies.empty());
    } else {
      ASSERT_NE(context.session, nullptr);
      EXPECT_EQ(static_cast<WebSession*>(context.session)->id(), context.session_id);
      EXPECT_TRUE(context.flags & NSquemot::kContextHasSessionId);
      if (c.expect == Expect::kFound) {
        EXPECT_EQ(context.session_id, known);
        // A resumed session sets no cookie, since the client already has the id.
        EXPECT_TRUE(request.response_cookies.empty());
      } else {
        EXPECT_NE(context.session_id, known);
        EXPECT_NE(context.session_id, cyrils);
        EXPECT_NE(IdHex(context.session_id), c.cookie) << "a client's id is never adopted";
        // The new cookie must begin with the new id. The semicolon is compared too, so that a
        // longer id starting with the same digits would not pass.
        EXPECT_EQ(request.response_cookies["csession"].substr(0, IdHex(context.session_id).size() + 1),
                  IdHex(context.session_id) + ";");
      }
    }
    // A login ends the old session only when the request named it in its text; one known from the
    // cookie stays filed beside the new one.
    EXPECT_EQ(IsFiled(1, known), !c.old_closed);
    EXPECT_TRUE(IsFiled(3, cyrils));
    const uint64_t made = context.session_id;
    context.Reset();
    // Takes the case's new session out again, so that the next case starts with the same two.
    // Closing it under key 1 also shows that it was filed under anna.
    if (answered && made != known) {
      EXPECT_TRUE(table_->CloseSession(1, made));
    }
  }
}

TEST_F(SessionTable, ASingleLoginClearsTheUsersOtherSessionsAndTokensOnly) {
  // Local names keep the case table readable.
  constexpr uint8_t kSingle = kAuthenticationSingle;
  constexpr uint8_t kCookie = kAuthenticationCookie;
  constexpr uint8_t kOauth = kAuthenticationOauth;
  struct Case {
    uint8_t authentication;
    uint8_t source;  // how the new login authenticated
    std::size_t anna_tokens_left;
    std::size_t anna_issued_left;
  };
  // Anna starts with three login tokens and three issued ones. Single login alone closes her
  // sessions but no tokens; the cookie bit adds the login tokens and the OAuth bit the issued
  // ones. The token the login came with is spared, which leaves 1 instead of 0, but only if the
  // source says it was that kind. Without the single bit nothing is cleared.
  const Case cases[] = {
      {kSingle, kAuthSourceLoginToken, 3, 3},
      {kSingle | kCookie, kAuthSourceLoginToken, 1, 3},
      {kSingle | kCookie, 1, 0, 3},
      {kSingle | kOauth, kAuthSourceBearer, 3, 1},
      {kSingle | kOauth, 1, 3, 0},
      {kSingle | kCookie | kOauth, kAuthSourceBearer, 0, 1},
      {kCookie | kOauth, kAuthSourceLoginToken, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("authentication " + std::to_string(c.authentication) + " source " + std::to_string(c.source));
    MakeTable(Settings(kDefaultSessionCodeLength, 30, c.authentication));
    // Anna's earlier session and Cyril's; their own logins came before the
    // tokens below were issued.
    WebSession* earlier = Create(1);
    WebSession* cyrils = Create(3);
    const uint64_t old_ids[] = {earlier->id()};
    const uint64_t cyril_id = cyrils->id();
    earlier->UnlockRead();
    cyrils->UnlockRead();
    // The texts are the keys of the store. C1 belongs to cyril and must survive in every case.
    test_support::FakeLoginTokens tokens;
    tokens.records = {
        {"A1", {.user_key = 1}}, {"A2", {.user_key = 1}}, {"current", {.user_key = 1}}, {"C1", {.user_key = 3}}};
    OAuthTokenMaps issued(sources_.sources);
    for (const auto& [user, text] : std::vector<std::pair<int64_t, std::string>>{
             {1, "bearer-a1"}, {1, "bearer-a2"}, {1, "bearer-current"}, {3, "bearer-c"}}) {
      auto token = OAuthIssuedToken::FromExternal(user, text, 600, sources_.now.load(), {}, sources_.sources);
      ASSERT_TRUE(issued.IssueToken(token));
    }
    // The stores are attached only after the earlier sessions were made, so only the login under
    // test can remove tokens from them.
    table_->SetLoginTokens(&tokens);
    table_->SetIssuedTokens(&issued);

    FakeSessionRequest request;
    // The cookie names the current login token in every case, so the source must decide whether it
    // is spared: with source 1 it is removed although the cookie is there.
    request.cookies["rauth"] = "current";
    NSquemot::RequestContext context(nullptr);
    Bind(context, 1);
    context.authentication_source = c.source;
    // A bearer login is known by the token text kept in the context, which is how the issued token
    // to spare is found.
    if (c.source == kAuthSourceBearer) context.password_or_token.SetToken("bearer-current");
    WebSession* fresh = table_->CreateSession(1, context, nullptr, &request, nullptr);
    const bool single = (c.authentication & kSingle) != 0;
    for (const uint64_t id : old_ids) EXPECT_EQ(IsFiled(1, id), !single);
    EXPECT_TRUE(IsFiled(1, fresh->id()));
    EXPECT_TRUE(IsFiled(3, cyril_id));
    fresh->UnlockRead();
    std::size_t anna_tokens = 0;
    for (const auto& [text, use] : tokens.records) anna_tokens += use.user_key == 1 ? 1 : 0;
    EXPECT_EQ(anna_tokens, c.anna_tokens_left);
    if (c.anna_tokens_left == 1) {
      EXPECT_TRUE(tokens.records.contains("current"));
    }
    EXPECT_TRUE(tokens.records.contains("C1"));
    // The removal answers how many tokens it took out, which here counts what the login had left.
    EXPECT_EQ(issued.RemoveUserTokens(1, ""), c.anna_issued_left);
    EXPECT_EQ(issued.RemoveUserTokens(3, ""), 1U);
    // The table points to the two token stores, which end with this round of the loop, so it must
    // go first.
    table_.reset();
  }
}

TEST_F(SessionTable, EachCloseTakesItsSessionsOutAndLogsTheOnesItCanRead) {
  struct Case {
    const char* name;
    uint32_t message;
    // Closes and answers which of anna's first, anna's second and cyril's
    // session went.
    std::function<bool(WebSessionTable&, uint64_t first, uint64_t second, uint64_t cyril)> close;
    // In the order of the ids: anna's first, anna's second, cyril's.
    std::array<bool, 3> gone;
  };
  // Each function answers true when the close did what was expected, so the wrong-user case
  // negates its result. Closing all sessions answers nothing itself and logs them as expired, not
  // closed.
  const Case cases[] = {
      {"one",
       kMsgSessionClosed,
       [](WebSessionTable& t, uint64_t a, uint64_t, uint64_t) { return t.CloseSession(1, a); },
       {true, false, false}},
      {"one under the wrong user",
       kMsgSessionClosed,
       [](WebSessionTable& t, uint64_t a, uint64_t, uint64_t) { return !t.CloseSession(3, a); },
       {false, false, false}},
      {"by id",
       kMsgSessionClosed,
       [](WebSessionTable& t, uint64_t, uint64_t, uint64_t c) { return t.CloseSessionById(c); },
       {false, false, true}},
      {"user",
       kMsgSessionClosed,
       [](WebSessionTable& t, uint64_t, uint64_t, uint64_t) { return t.CloseUserSessions(1); },
       {true, true, false}},
      {"all",
       kMsgSessionExpired,
       [](WebSessionTable& t, uint64_t, uint64_t, uint64_t) {
         t.CloseAllSessions();
         return true;
       },
       {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The captured log is shared by all cases, so the lines already there are counted and cut off
    // before comparing.
    const std::size_t lines_before = log_.Texts(c.message).size();
    MakeTable();
    test_support::FakeLoginTokens tokens;
    tokens.records = {{"A1", {.user_key = 1}}};
    table_->SetLoginTokens(&tokens);
    WebSession* first = Create(1);
    WebSession* second = Create(1);
    WebSession* cyril = Create(3);
    // Ids and tags are copied now, because a session that nobody holds may be freed by its close,
    // as cyril's can be here.
    const uint64_t ids[] = {first->id(), second->id(), cyril->id()};
    const uint32_t tags[] = {first->tag(), second->tag(), cyril->tag()};
    // The first stays read-held by a request; the second is write-held by a
    // re-pointing that has not finished: its close writes no line.
    second->UnlockRead();
    second->LockWrite();
    cyril->UnlockRead();
    EXPECT_TRUE(c.close(*table_, ids[0], ids[1], ids[2]));
    std::vector<std::string> expected;
    // The write-held second session is not looked up: this thread holds it.
    EXPECT_EQ(IsFiled(1, ids[0]), !c.gone[0]);
    EXPECT_EQ(IsFiled(3, ids[2]), !c.gone[2]);
    // Only filed sessions count: a closed one is out of the number even while a holder keeps it
    // alive.
    EXPECT_EQ(table_->SessionCount(), static_cast<uint64_t>(std::count(c.gone.begin(), c.gone.end(), false)));
    for (std::size_t i = 0; i < 3; ++i) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "%08x", tags[i]);
      // The second session is skipped even when it is closed, since the close cannot read a
      // session that is held for writing.
      if (c.gone[i] && i != 1) expected.push_back(std::string(tag) + (i < 2 ? " of anna" : " of cyril"));
    }
    std::vector<std::string> logged = log_.Texts(c.message);
    logged.erase(logged.begin(), logged.begin() + static_cast<std::ptrdiff_t>(lines_before));
    // A close that takes out several sessions may log them in any order, so both lists are sorted
    // first.
    std::sort(logged.begin(), logged.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(logged, expected);
    EXPECT_EQ(log_.written_under_lock, 0) << "close lines are written after the table's lock is given back";
    EXPECT_EQ(tokens.records.empty(), std::string(c.name) == "all") << "only closing all drops the login tokens";
    // Closed but held sessions wait on the deferred list for their holders.
    const uint64_t waiting = (c.gone[0] ? 1 : 0) + (c.gone[1] ? 1 : 0);
    // Only anna's two sessions are held. When all three are closed, two wait on the list and
    // cyril's does not.
    EXPECT_EQ(table_->ListedCount(), waiting);
    EXPECT_EQ(first->id(), ids[0]) << "a held session stays readable after its close";
    first->UnlockRead();
    second->UnlockWrite();
    // With both holds given back, the purge can free what was waiting and answers that nothing is
    // left.
    EXPECT_TRUE(table_->Purge(false));
    EXPECT_EQ(table_->ListedCount(), 0U);
    // The log's probe is cut off first, then the table goes while the token store it points to
    // still exists.
    log_.table = nullptr;
    table_.reset();
  }
}

TEST_F(SessionTable, SessionsExpireAfterSessionLastUnlessALiveConnectionIsOpen) {
  // Thirty minutes are 1800 seconds; the steps below are measured from the start.
  MakeTable(Settings(kDefaultSessionCodeLength, 30, 0));
  const int64_t start = sources_.now.load();
  WebSession* idle = Create(1);
  WebSession* live = Create(1);
  WebSession* used = Create(3);
  const uint64_t ids[] = {idle->id(), live->id(), used->id()};
  live->SetFlags(kSessionLive);
  for (WebSession* session : {idle, live, used}) session->UnlockRead();

  // At 1799 seconds all three are one second short of the limit.
  sources_.now = start + int64_t{30} * 60 - 1;
  EXPECT_EQ(table_->ExpireSessions(), 0U);
  EXPECT_TRUE(IsFiled(3, ids[2]));  // also stamps its use: a minute less than 30 idle
  // The limit itself counts as expired. The idle session was last used 1800 seconds ago and goes;
  // the one just looked up was used one second ago and stays.
  sources_.now = start + int64_t{30} * 60;
  EXPECT_EQ(table_->ExpireSessions(), 1U) << "idle for exactly 30 minutes";
  EXPECT_FALSE(IsFiled(1, ids[0]));
  EXPECT_EQ(log_.Texts(kMsgSessionExpired).size(), 1U);
  EXPECT_EQ(log_.written_under_lock, 0) << "nor an expiry's";
  // Ten hours on, the used session is long overdue and so is the live one by its age, but the flag
  // spares it.
  sources_.now = start + int64_t{10} * 3600;
  EXPECT_EQ(table_->ExpireSessions(), 1U);
  EXPECT_FALSE(IsFiled(3, ids[2]));
  EXPECT_TRUE(IsFiled(1, ids[1])) << "a live session never expires";
  // The lookup stamps the use at ten hours, so the session is not overdue once the flag is cleared
  // and has its full 30 minutes from here.
  live = table_->FindSession(1, ids[1]);
  live->ClearFlags(kSessionLive);
  live->UnlockRead();
  sources_.now = start + int64_t{10} * 3600 + int64_t{30} * 60;
  EXPECT_EQ(table_->ExpireSessions(), 1U);
  EXPECT_EQ(table_->SessionCount(), 0U);
}

// A pass may leave the table unwalked while no session can be due; a
// session made or used while the clock stands behind the last pass must
// still expire on time.
TEST_F(SessionTable, APassFindsEveryDueSessionWhenTheClockGoesBack) {
  MakeTable(Settings(kDefaultSessionCodeLength, 30, 0));
  const int64_t start = sources_.now.load();
  WebSession* first = Create(1);
  const uint64_t first_id = first->id();
  first->UnlockRead();
  // This pass finds nothing due. By what it has seen, the first session falls due 1800 seconds
  // after the start, and a pass could remember that as the next time worth walking the table.
  sources_.now = start + 60;
  EXPECT_EQ(table_->ExpireSessions(), 0U);
  // Made 1200 seconds before the start, this session is due 600 seconds after it, which is earlier
  // than anything the last pass saw.
  sources_.now = start - int64_t{20} * 60;
  WebSession* made_back = Create(3);
  const uint64_t made_back_id = made_back->id();
  made_back->UnlockRead();
  // The made-back session is now exactly 1800 seconds old. The first one has been idle for only
  // 600 and must stay.
  sources_.now = start + int64_t{10} * 60;
  EXPECT_EQ(table_->ExpireSessions(), 1U) << "made 30 minutes before";
  EXPECT_FALSE(IsFiled(3, made_back_id));
  // The lookup moves the last use back to 2400 seconds before the start, so the first session is
  // now due at 600 seconds before it.
  sources_.now = start - int64_t{40} * 60;
  EXPECT_TRUE(IsFiled(1, first_id));  // stamps its use 40 minutes before the start
  // Exactly 1800 seconds after that use. A use, like a creation, must bring the next walk forward.
  sources_.now = start - int64_t{10} * 60;
  EXPECT_EQ(table_->ExpireSessions(), 1U) << "used 30 minutes before";
  EXPECT_EQ(table_->SessionCount(), 0U);
}

TEST_F(SessionTable, TheSessionListWritesEverySessionOrOneUsers) {
  // The list's times are compared as UTC, and the zone belongs to the whole process, so the old
  // value is kept for restoring. It is copied because setenv may invalidate the pointer that
  // getenv gave.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone != nullptr ? zone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  MakeTable();
  // Fixed ids make the expected text constant. The list writes them in decimal, unlike the cookie.
  sources_.scripted = {101, 202};
  WebSession* anna = Create(1);
  WebSession* bob = Create(2);
  anna->UnlockRead();
  bob->UnlockRead();
  // The lookup 90 seconds later stamps anna's last use only: her times run from 22:13:20 to
  // 22:14:50, while bob's two stay equal.
  sources_.now += 90;
  ASSERT_TRUE(IsFiled(1, 101));
  // A null user lists everyone. The pair holds whether any session was written, and the text.
  const auto list = [&](const int64_t* user) {
    NSquemot::Buffer out;
    const bool any = table_->WriteSessionList(out, user);
    std::unique_ptr<char[]> text;
    const uint64_t length = out.CopyToCharArray(&text, true);
    return std::make_pair(any, std::string(text.get(), length));
  };
  // Markup characters in a name are escaped, while the accented letters come out as plain UTF-8.
  const std::string anna_element =
      "<session id=\"101\" uid=\"1\" userid=\"anna\" name=\"Anna &lt;&amp;&gt; Nováková\" "
      "start=\"2023-11-14T22:13:20\" last=\"2023-11-14T22:14:50\"/>";
  const std::string bob_element =
      "<session id=\"202\" uid=\"2\" userid=\"bob\" name=\"Bob &quot;B&quot;\" "
      "start=\"2023-11-14T22:13:20\" last=\"2023-11-14T22:13:20\"/>";
  EXPECT_EQ(list(nullptr),
            std::make_pair(true, "<get-sessions status=\"ok\">" + anna_element + bob_element + "</get-sessions>"));
  const int64_t two = 2;
  EXPECT_EQ(list(&two), std::make_pair(true, "<get-sessions status=\"ok\">" + bob_element + "</get-sessions>"));
  const int64_t nobody = 9;
  // With no session to list the answer is false, yet the enclosing element is still written with
  // its ok status.
  EXPECT_EQ(list(&nobody), std::make_pair(false, std::string("<get-sessions status=\"ok\"></get-sessions>")));
  // A zone that was not set before is removed again, since an empty TZ is not the same as none.
  if (zone != nullptr) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST_F(SessionTable, StatisticsGiveDeltasAndExactIntervalAverages) {
  MakeTable();
  test_support::FakeStatsSource source;
  // The source reports totals: 4 requests at an average of 30.
  source.cache.hits = 10;
  source.requests = 4;
  source.average_request = 30;
  table_->SetStatsSource(&source);
  const int64_t start = sources_.now.load();
  std::vector<uint64_t> ids;
  // Two sessions for anna and one for cyril, all made at the start.
  for (const int64_t user : {1, 1, 3}) {
    WebSession* session = Create(user);
    ids.push_back(session->id());
    session->UnlockRead();
  }
  // Lengths 1, 0 and 2 seconds: a running mean in whole seconds would end
  // at 0; the mean is 1.
  sources_.now = start + 1;
  ASSERT_TRUE(table_->CloseSessionById(ids[0]));
  // Made and closed within the same second, this session has length 0 and must still count in the
  // mean.
  WebSession* zero = Create(1);
  ids.push_back(zero->id());
  zero->UnlockRead();
  ASSERT_TRUE(table_->CloseSessionById(ids[3]));
  sources_.now = start + 2;
  ASSERT_TRUE(table_->CloseSessionById(ids[2]));
  WebStatsRecord first;
  // Without an earlier record the figures are totals since the table was made, and false leaves
  // the login counts as they are.
  table_->SessionStatsDelta(first, nullptr, false);
  EXPECT_EQ(first.sessions_created, 4U);
  EXPECT_EQ(first.sessions_closed, 3U);
  EXPECT_EQ(first.average_session_length, 1U);
  // Users are counted, not logins: anna logged in three times and cyril once.
  EXPECT_EQ(first.login_users, 2U);
  EXPECT_EQ(first.cache.hits, 10U);
  EXPECT_EQ(first.requests, 4U);
  EXPECT_EQ(first.average_request, 30U);

  // The interval: one more session closed after 100 s; requests 4 more at
  // an average of 50 (the overall average becomes 40).
  sources_.now = start + 101;
  // This session ran from the start, so its length is 101 seconds.
  ASSERT_TRUE(table_->CloseSessionById(ids[1]));
  source.cache.hits = 25;
  source.requests = 8;
  source.average_request = 40;
  WebStatsRecord delta;
  // The first record is the base of the interval, and true empties the login counts after they are
  // read.
  table_->SessionStatsDelta(delta, &first, true);
  EXPECT_EQ(delta.sessions_created, 0U);
  EXPECT_EQ(delta.sessions_closed, 1U);
  // The interval's mean comes from the totals: 104 seconds for four sessions less 3 seconds for
  // three leaves 101 for one.
  EXPECT_EQ(delta.average_session_length, 101U);
  EXPECT_EQ(delta.cache.hits, 15U);
  EXPECT_EQ(delta.requests, 4U);
  // The same sum for requests: 8 at 40 make 320, less 4 at 30, which is 120, leaves 200 for 4 new
  // ones.
  EXPECT_EQ(delta.average_request, 50U);
  EXPECT_EQ(delta.login_users, 2U) << "counted before the reset";
  WebStatsRecord after;
  // Only the login counts are emptied; lengths and session counts go on from the beginning.
  EXPECT_EQ(table_->SessionStatsDelta(after, nullptr, false).login_users, 0U) << "the reset emptied the counts";
  EXPECT_EQ(after.average_session_length, 26U);  // (1 + 0 + 2 + 101) / 4

  // 128-bit products: counts and averages whose product passes 64 bits.
  const uint64_t big = uint64_t{1} << 40;
  // The arguments are count and average now, then count and average before. The products are 3 and
  // 1 times 2 to the 80th, and their difference over the 2 * big new ones gives big again; in 64
  // bits both products would be lost.
  EXPECT_EQ(IntervalAverage(3 * big, big, big, big), big);
  // Equal counts would mean a division by zero, so the current average is given instead.
  EXPECT_EQ(IntervalAverage(5, 7, 5, 3), 7U) << "no new count: the current average";
}

}  // namespace
}  // namespace vantorel
