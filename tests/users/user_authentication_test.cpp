// The password check and the authentication order over a hand-built user
// table whose stored digests are worked out apart from the code under test.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "captured_log.h"
#include "fake_login_tokens.h"
#include "fake_user_request.h"
#include "foundation/identity/request_context.h"
#include "password_test_digests.h"
#include "server_core/settings/server_settings.h"
#include "user_fakes.h"
#include "users/login_token_seams.h"
#include "users/user_manager.h"

namespace vantorel {
namespace {

// Taken at run time from EVP_sha512(), so it cannot be constexpr. It stands ahead of the case
// tables and the default arguments that use it, which keeps it initialised before them.
const NSquemot::DigestType kSha512 = NSquemot::DigestTypeOf(EVP_sha512());
// The only clock the user code sees here: UsersNow() returns it, so the stamps expected of a login
// token can be written out exactly.
constexpr int64_t kNow = 1'700'000'000;

// Hands the user manager its settings from plain fields, so that a fixture can choose the digest
// and the allowed methods for each case. The fields are set before the manager is built on the
// context.
class AuthenticationContext : public test_support::FakeUserContext {
 public:
  NSquemot::DigestType UsersPasswordDigest() const override { return kind; }
  uint8_t UsersAuthentication() const override { return methods; }
  int64_t UsersNow() const override { return kNow; }

  NSquemot::DigestType kind = kSha512;
  uint8_t methods = 0;
};

// One user of the hand-built table: its password (none: the stored digest
// stays all zero) and its rights.
struct AccountRow {
  test_support::HandRow row;
  // None and an empty string differ: none skips the digest step in AccountTable, while an empty
  // string would be digested and stored like any other password.
  std::optional<std::u16string> password;
  bool admin = false;
  bool impersonate = false;
};

// Role count 10. carol may impersonate every user of role 2 (bob), dave
// every user of role 3 (nobody); eve's role is beyond the count; zero has
// the all-zero digest of a converted empty password; "alice~bob" is a login
// of its own.
std::vector<AccountRow> Accounts() {
  // Each row reads key, login name, role and, for carol and dave, the list of roles they may
  // impersonate. The flags after the password are admin, then impersonate. The expected results in
  // both case tables are the keys given here, so renumbering a row changes them as well.
  return {
      {{1, u"alice", 1}, u"Wonder-1", true},
      {{2, u"bob", 2}, u"Builder-2"},
      {{3, u"carol", 1, 1, u"2"}, u"Carol-3", false, true},
      {{4, u"dave", 1, 1, u"3"}, u"Dave-4", false, true},
      {{5, u"eve", 12}, u"Eve-5", true},
      {{6, u"zero", 1}, std::nullopt, true},
      {{7, u"alice~bob", 1}, u"Tilde-7"},
      {{8, u"frank", 1}, u"Frank-8"},
  };
}

// The table of `accounts` with digests of `kind` computed here.
std::unique_ptr<UserTable> AccountTable(const std::vector<AccountRow>& accounts, NSquemot::DigestType kind) {
  std::vector<test_support::HandRow> rows;
  rows.reserve(accounts.size());
  for (const AccountRow& account : accounts) rows.push_back(account.row);
  const std::size_t size = NSquemot::DigestSize(kind);
  std::unique_ptr<UserTable> table = test_support::FillTable(rows, size);
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < accounts.size(); ++row) {
    const AccountRow& account = accounts[row];
    columns.rights[kRightAdmin][row] = account.admin ? 1 : 0;
    columns.rights[kRightImpersonate][row] = account.impersonate ? 1 : 0;
    if (!account.password) continue;
    // The password is digested as UTF-16 little-endian bytes, not as UTF-8: "Wonder-1" has 8
    // characters and enters the digest as 16 bytes.
    const std::vector<unsigned char> digest = test_support::Expected(kind, test_support::Utf16Le(*account.password));
    EXPECT_EQ(digest.size(), size);
    // Digests lie end to end in one buffer, each `size` bytes long. With SHA-512 that is 64, so
    // bob in row 1 fills bytes 64 to 127. The length check above matters because a longer digest
    // would spill into the next row.
    std::copy(digest.begin(), digest.end(), columns.digests + row * size);
  }
  // A role count of 10 puts eve's role 12 out of range, which the cases with "Beyond" in their
  // names depend on.
  table->BuildEntries(10, {}, {});
  return table;
}

// Gives the request its own copy of the login name. make_unique zeroes the array, so the extra
// element is the terminator and needs no separate write; an empty login becomes an array holding
// just that terminator.
void SetLogin(NSquemot::RequestContext& request, std::u16string_view login) {
  request.login_name = std::make_unique<char16_t[]>(login.size() + 1);
  std::copy(login.begin(), login.end(), request.login_name.get());
}

// A user manager over the hand-built accounts with digests of `kind`, the
// authentication methods `methods` allowed, and the log it writes to.
struct AccountsManager {
  // The context is complete before the manager receives it, and the table is swapped in afterwards
  // with digests of the same kind that the context reports. If the two kinds differed, the right
  // passwords would no longer match.
  explicit AccountsManager(NSquemot::DigestType kind = kSha512, uint8_t methods = 0) {
    context.log = &log;
    context.kind = kind;
    context.methods = methods;
    manager = std::make_unique<UserManager>(context);
    manager->ReplaceTable(AccountTable(Accounts(), kind));
  }

  // Declaration order matters: members are destroyed in reverse, so the manager goes before the
  // context it was built on, and the context before the log it points to. As the context holds the
  // address of this `log`, the object has to stay where it was constructed.
  test_support::CapturedLog log;
  AuthenticationContext context;
  std::unique_ptr<UserManager> manager;
};

struct CheckCase {
  // Becomes the last part of the gtest name, so it must be unique within its table and made of
  // letters and digits.
  const char* name;
  std::u16string login;
  std::u16string password;
  std::optional<int64_t> bound;          // the key bound, none: refused
  std::optional<uint64_t> impersonator;  // recorded when impersonating
  NSquemot::DigestType kind = kSha512;
};

class CheckPasswordTest : public ::testing::TestWithParam<CheckCase> {};

// Each case starts with a new manager, so its counters begin at zero. The request is first bound
// to frank (8), then checked with the case's login, and the binding, flags, counters and
// impersonator are compared with the table. Resetting the request must bring the counters back to
// zero.
TEST_P(CheckPasswordTest, BindsOnlyTheUserThePasswordOpens) {
  const CheckCase& c = GetParam();
  AccountsManager accounts(c.kind);
  UserManager& manager = *accounts.manager;
  const test_support::CapturedLog& log = accounts.log;
  NSquemot::RequestContext request(nullptr);
  SetLogin(request, c.login);
  request.password_or_token.SetPassword(c.password);
  // A binding the request held before is given up first.
  ASSERT_TRUE(manager.BindUser(request, 8));

  EXPECT_EQ(manager.CheckPassword(request), c.bound.has_value());
  // The tried flag is expected after a refusal too; only the holds-user flag tells the two
  // outcomes apart.
  EXPECT_NE(request.flags & NSquemot::kContextAuthenticationTried, 0);
  EXPECT_EQ((request.flags & NSquemot::kContextHoldsUser) != 0, c.bound.has_value());
  // Compared by address: the request must point at the table's own entry, and at nothing after a
  // refusal, even though it was bound to frank before the call.
  EXPECT_EQ(request.user_entry, c.bound ? static_cast<NSquemot::BoundUser*>(manager.FindUserByKey(*c.bound)) : nullptr);
  // One bound request shows as 2 on the manager, and on the entry below. A hold left over from the
  // earlier binding would show up in these numbers.
  EXPECT_EQ(manager.ReaderCounter(), c.bound ? 2 : 0);
  if (c.bound) {
    EXPECT_EQ(manager.FindUserByKey(*c.bound)->ReaderCounter(), 2);
  }
  // An empty optional also differs from 8, so refused cases check that frank was let go.
  // AdminImpersonatesAnyRole binds 8 again and is left out; there the check for 2 above covers it.
  if (c.bound != 8) {
    EXPECT_EQ(manager.FindUserByKey(8)->ReaderCounter(), 0);
  }
  EXPECT_EQ(request.IsImpersonating(), c.impersonator.has_value());
  if (c.impersonator) {
    EXPECT_EQ(request.ImpersonatorId(), *c.impersonator);
  }
  EXPECT_TRUE(log.lines().empty());

  request.Reset();
  EXPECT_EQ(manager.ReaderCounter(), 0);
  if (c.bound) {
    EXPECT_EQ(manager.FindUserByKey(*c.bound)->ReaderCounter(), 0);
  }
}

// A whole login is looked up before it is split at the tilde: "alice~bob" with Tilde-7 binds 7
// without an impersonator, and with Wonder-1 it is refused rather than read as alice acting for
// bob. When split, the password belongs to the name on the left: "carol~bob" with Carol-3 binds 2
// and records 3, because bob's role 2 is on carol's list, while frank's role 1 is not. Eve is
// refused as login, impersonator and target alike, despite her admin right.
INSTANTIATE_TEST_SUITE_P(
    Logins, CheckPasswordTest,
    ::testing::Values(CheckCase{"RightPassword", u"alice", u"Wonder-1", 1, std::nullopt},
                      CheckCase{"WrongPassword", u"alice", u"wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"AnotherUsersPassword", u"alice", u"Builder-2", std::nullopt, std::nullopt},
                      CheckCase{"UnknownUser", u"nobody", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"RoleBeyondTheCount", u"eve", u"Eve-5", std::nullopt, std::nullopt},
                      CheckCase{"EmptyPassword", u"alice", u"", std::nullopt, std::nullopt},
                      CheckCase{"EmptyPasswordAgainstZeros", u"zero", u"", std::nullopt, std::nullopt},
                      CheckCase{"ZeroCrcAgainstZeros", u"zero", test_support::ZeroCrcPassword(), std::nullopt,
                                std::nullopt, NSquemot::kDigestCrc32},
                      CheckCase{"Crc32RightPassword", u"bob", u"Builder-2", 2, std::nullopt, NSquemot::kDigestCrc32},
                      CheckCase{"TildeAfterTheTarget", u"alice~frank~", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"AdminImpersonatesAnyRole", u"alice~frank", u"Wonder-1", 8, 1},
                      CheckCase{"ImpersonatorsWrongPassword", u"alice~frank", u"Frank-8", std::nullopt, std::nullopt},
                      CheckCase{"ListAdmits", u"carol~bob", u"Carol-3", 2, 3},
                      CheckCase{"ListAdmitsOnlyItsRole", u"carol~frank", u"Carol-3", std::nullopt, std::nullopt},
                      CheckCase{"ListRefuses", u"dave~bob", u"Dave-4", std::nullopt, std::nullopt},
                      CheckCase{"NoRightToImpersonate", u"frank~bob", u"Frank-8", std::nullopt, std::nullopt},
                      CheckCase{"TargetRoleBeyondTheCount", u"alice~eve", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"ImpersonatorRoleBeyondTheCount", u"eve~bob", u"Eve-5", std::nullopt, std::nullopt},
                      CheckCase{"UnknownTarget", u"alice~nobody", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"ExistingLoginWithTilde", u"alice~bob", u"Tilde-7", 7, std::nullopt},
                      CheckCase{"ExistingLoginNeverImpersonates", u"alice~bob", u"Wonder-1", std::nullopt,
                                std::nullopt},
                      CheckCase{"TildeFirst", u"~bob", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"TildeLast", u"alice~", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"TwoTildes", u"alice~~frank", u"Wonder-1", std::nullopt, std::nullopt},
                      CheckCase{"ThreeNames", u"alice~frank~bob", u"Wonder-1", std::nullopt, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

using test_support::FakeLoginTokens;

constexpr uint8_t kOauthAndCookie = kAuthenticationOauth | kAuthenticationCookie;
// Password cases use this to show that the single bit reaches the "cauth" cookie, and refused
// cases to show that a failure is final even with all three methods allowed.
constexpr uint8_t kEveryMethod = kOauthAndCookie | kAuthenticationSingle;
using Cookie = test_support::FakeUserRequest::AuthMethodCookie;

// Which filed bearer text a case sends.
enum class Bearer : uint8_t { kNone, kOwn64, kOwn88, kExternal64, kNoRoles, kRoleBeyond, kUnfiled, kEmpty };

// The cases fill these fields by position. In "Password" the run 0, 1, 1, 1 means no method bits,
// user 1 bound, source 1 and kind 1.
struct AuthenticateCase {
  const char* name;
  std::optional<std::u16string> login;
  // Used only when a login is set and `bearer` is kNone; otherwise the test ignores it.
  std::u16string password;
  Bearer bearer;
  std::map<std::string, std::string> cookies;
  uint8_t methods;
  std::optional<int64_t> bound;
  // Expected after refusals too: 1 for a login name, 8 for a bearer token, and 4 for the
  // login-token cookie or a request that carries nothing.
  uint8_t source;
  // For bearer texts, 3 goes with 64 characters and 5 with other lengths or an external token; the
  // unfiled 64-character text still gives 3. For a cookie it is the method in the login-token
  // record, or 0 when no record is used.
  uint8_t kind;
  std::optional<Cookie> cauth;  // the "cauth" the response sets
  std::vector<std::string> stamps;
  std::optional<uint64_t> impersonator = std::nullopt;
};

class AuthenticateTest : public ::testing::TestWithParam<AuthenticateCase> {};

// Files one token of each sort, builds a request from the case and authenticates it once. Later
// methods must stay untouched after a failure: WrongPasswordNoCookieFallback carries a usable
// "rauth" cookie, yet expects source 1 and no stamps.
TEST_P(AuthenticateTest, TriesTheFirstMethodTheRequestCarriesOnly) {
  const AuthenticateCase& c = GetParam();
  AccountsManager accounts(kSha512, c.methods);
  UserManager& manager = *accounts.manager;
  const test_support::CapturedLog& log = accounts.log;

  // Bearer texts filed by the token maps: 48 random bytes give the server's
  // own 64 characters, the default 64 bytes give 88.
  std::map<Bearer, std::string> texts;
  // The text is read before IssueToken, which gets the owning pointer by reference and may empty
  // it. A failed ASSERT leaves only this lambda, not the test body.
  const auto issue = [&](Bearer which, int64_t user, uint16_t bytes, const char* scope) {
    OAuthGrant grant;
    grant.token_bytes = bytes;
    grant.scopes.insert(scope);
    auto token = std::make_unique<OAuthIssuedToken>(grant, user);
    texts[which] = token->AccessToken();
    ASSERT_TRUE(manager.oauth().IssueToken(token));
  };
  // The scope names the role granted. User 2 has role 2, so "2" lets the token bind; "read" names
  // no role, and "12" matches eve's role but lies beyond the count of 10.
  issue(Bearer::kOwn64, 2, 48, "2");
  issue(Bearer::kOwn88, 2, kDefaultTokenBytes, "2");
  issue(Bearer::kNoRoles, 2, 48, "read");
  issue(Bearer::kRoleBeyond, 5, 48, "12");
  // As long as a server-made token, so External64 shows that length alone does not decide the
  // kind: it expects 5 where Own64 expects 3.
  auto external = OAuthIssuedToken::FromExternal(3, std::string(64, 'x'), 600, kNow, {});
  texts[Bearer::kExternal64] = external->AccessToken();
  ASSERT_TRUE(manager.oauth().IssueToken(external));
  texts[Bearer::kUnfiled] = std::string(64, 'y');
  texts[Bearer::kEmpty] = "";
  // Four characters stand for three bytes: 48 bytes make 64, and 64 bytes round up to 22 groups,
  // or 88. The expected kinds rest on these lengths, so a change in them stops the test here.
  ASSERT_EQ(texts[Bearer::kOwn64].size(), 64U);
  ASSERT_EQ(texts[Bearer::kOwn88].size(), 88U);

  FakeLoginTokens login_tokens;
  // Binds user 8 with 3 as impersonator. Both come from the record: carol's list names role 2 and
  // frank has role 1, so the same pair is refused by password in ListAdmitsOnlyItsRole.
  login_tokens.records["R-frank"] = LoginTokenUse{8, true, 3, kAuthMethodOauth, 0};
  login_tokens.records["R-eve"] = LoginTokenUse{5, false, 0, kAuthMethodBasic, 0};
  test_support::FakeUserRequest http;
  http.cookies = c.cookies;

  NSquemot::RequestContext request(nullptr);
  if (c.login) SetLogin(request, *c.login);
  // A token takes the place of the password even when a login is set. LoginNameBeforeToken needs
  // that: alice's name arrives with bob's valid token and is refused as a password login.
  if (c.bearer != Bearer::kNone) {
    request.password_or_token.SetToken(texts[c.bearer]);
  } else if (c.login) {
    request.password_or_token.SetPassword(c.password);
  }
  ASSERT_TRUE(manager.BindUser(request, 4));  // released first

  EXPECT_EQ(manager.Authenticate(request, http, &login_tokens), c.bound.has_value());
  EXPECT_EQ(request.user_entry, c.bound ? static_cast<NSquemot::BoundUser*>(manager.FindUserByKey(*c.bound)) : nullptr);
  EXPECT_EQ(request.user_manager, c.bound ? &manager : nullptr);
  EXPECT_NE(request.flags & NSquemot::kContextAuthenticationTried, 0);
  EXPECT_EQ((request.flags & NSquemot::kContextHoldsUser) != 0, c.bound.has_value());
  EXPECT_EQ(manager.ReaderCounter(), c.bound ? 2 : 0);
  if (c.bound != 4) {
    EXPECT_EQ(manager.FindUserByKey(4)->ReaderCounter(), 0);
  }
  EXPECT_EQ(request.authentication_source, c.source);
  EXPECT_EQ(request.authentication_kind, c.kind);
  // A response cookie is expected only after a successful password login, and only if the
  // request's "cauth" is absent, empty or like "U7". A value of "3" is left alone.
  EXPECT_EQ(http.auth_method_cookie, c.cauth);
  // R-eve is stamped although its user is then refused for the role, so the stamp comes before
  // that check. An unknown token, or one sent while the cookie method is off, leaves none.
  EXPECT_EQ(login_tokens.stamps, c.stamps);
  EXPECT_EQ(request.IsImpersonating(), c.impersonator.has_value());
  if (c.impersonator) {
    EXPECT_EQ(request.ImpersonatorId(), *c.impersonator);
  }
  EXPECT_TRUE(log.lines().empty());
  request.Reset();
  EXPECT_EQ(manager.ReaderCounter(), 0);
}

// Gives "@1700000000", so a used token is expected as "R-frank@1700000000".
const std::string kNowStamp = "@" + std::to_string(kNow);

INSTANTIATE_TEST_SUITE_P(
    Requests, AuthenticateTest,
    ::testing::Values(
        // Login name and password.
        AuthenticateCase{"Password", u"alice", u"Wonder-1", Bearer::kNone, {}, 0, 1, 1, 1, Cookie{1, false}, {}},
        AuthenticateCase{
            "PasswordSingle", u"alice", u"Wonder-1", Bearer::kNone, {}, kEveryMethod, 1, 1, 1, Cookie{1, true}, {}},
        AuthenticateCase{"PasswordWithCauthU",
                         u"alice",
                         u"Wonder-1",
                         Bearer::kNone,
                         {{"cauth", "U7"}},
                         0,
                         1,
                         1,
                         1,
                         Cookie{1, false},
                         {}},
        AuthenticateCase{"PasswordWithEmptyCauth",
                         u"alice",
                         u"Wonder-1",
                         Bearer::kNone,
                         {{"cauth", ""}},
                         0,
                         1,
                         1,
                         1,
                         Cookie{1, false},
                         {}},
        AuthenticateCase{"PasswordKeepsOtherCauth",
                         u"alice",
                         u"Wonder-1",
                         Bearer::kNone,
                         {{"cauth", "3"}},
                         0,
                         1,
                         1,
                         1,
                         std::nullopt,
                         {}},
        AuthenticateCase{
            "PasswordImpersonates", u"carol~bob", u"Carol-3", Bearer::kNone, {}, 0, 2, 1, 1, Cookie{1, false}, {}, 3},
        AuthenticateCase{"WrongPasswordNoCookieFallback",
                         u"alice",
                         u"nope",
                         Bearer::kNone,
                         {{"rauth", "R-frank"}},
                         kEveryMethod,
                         std::nullopt,
                         1,
                         1,
                         std::nullopt,
                         {}},
        AuthenticateCase{"LoginNameBeforeToken",
                         u"alice",
                         u"",
                         Bearer::kOwn64,
                         {},
                         kEveryMethod,
                         std::nullopt,
                         1,
                         1,
                         std::nullopt,
                         {}},
        // Bearer tokens.
        AuthenticateCase{
            "Own64", std::nullopt, u"", Bearer::kOwn64, {}, kAuthenticationOauth, 2, 8, 3, std::nullopt, {}},
        AuthenticateCase{
            "OwnOfOtherLength", std::nullopt, u"", Bearer::kOwn88, {}, kAuthenticationOauth, 2, 8, 5, std::nullopt, {}},
        AuthenticateCase{
            "External64", std::nullopt, u"", Bearer::kExternal64, {}, kAuthenticationOauth, 3, 8, 5, std::nullopt, {}},
        AuthenticateCase{"BearerWithoutOauthWord",
                         std::nullopt,
                         u"",
                         Bearer::kOwn64,
                         {},
                         kAuthenticationCookie,
                         std::nullopt,
                         8,
                         3,
                         std::nullopt,
                         {}},
        AuthenticateCase{"BearerGrantsNoRole",
                         std::nullopt,
                         u"",
                         Bearer::kNoRoles,
                         {},
                         kAuthenticationOauth,
                         std::nullopt,
                         8,
                         3,
                         std::nullopt,
                         {}},
        AuthenticateCase{"BearerUserRoleBeyond",
                         std::nullopt,
                         u"",
                         Bearer::kRoleBeyond,
                         {},
                         kAuthenticationOauth,
                         std::nullopt,
                         8,
                         3,
                         std::nullopt,
                         {}},
        AuthenticateCase{"UnfiledBearerNoCookieFallback",
                         std::nullopt,
                         u"",
                         Bearer::kUnfiled,
                         {{"rauth", "R-frank"}},
                         kEveryMethod,
                         std::nullopt,
                         8,
                         3,
                         std::nullopt,
                         {}},
        AuthenticateCase{"EmptyBearer",
                         std::nullopt,
                         u"",
                         Bearer::kEmpty,
                         {{"rauth", "R-frank"}},
                         kEveryMethod,
                         std::nullopt,
                         8,
                         5,
                         std::nullopt,
                         {}},
        // The login-token cookie.
        AuthenticateCase{"LoginToken",
                         std::nullopt,
                         u"",
                         Bearer::kNone,
                         {{"rauth", "R-frank"}},
                         kAuthenticationCookie,
                         8,
                         4,
                         kAuthMethodOauth,
                         std::nullopt,
                         {"R-frank" + kNowStamp},
                         3},
        AuthenticateCase{"LoginTokenWithoutCookieWord",
                         std::nullopt,
                         u"",
                         Bearer::kNone,
                         {{"rauth", "R-frank"}},
                         kAuthenticationOauth,
                         std::nullopt,
                         4,
                         0,
                         std::nullopt,
                         {}},
        AuthenticateCase{"UnknownLoginToken",
                         std::nullopt,
                         u"",
                         Bearer::kNone,
                         {{"rauth", "R-none"}},
                         kAuthenticationCookie,
                         std::nullopt,
                         4,
                         0,
                         std::nullopt,
                         {}},
        AuthenticateCase{"LoginTokenUserRoleBeyond",
                         std::nullopt,
                         u"",
                         Bearer::kNone,
                         {{"rauth", "R-eve"}},
                         kAuthenticationCookie,
                         std::nullopt,
                         4,
                         kAuthMethodBasic,
                         std::nullopt,
                         {"R-eve" + kNowStamp}},
        AuthenticateCase{
            "Nothing", std::nullopt, u"", Bearer::kNone, {}, kEveryMethod, std::nullopt, 4, 0, std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain TEST does not use the AuthenticateTest class as its fixture, and the parameterised suite
// is registered under the "Requests/" prefix, so the shared name does not clash.
TEST(AuthenticateTest, KeepsAnAuthenticationSourceTheRequestAlreadyNamed) {
  AccountsManager accounts;
  UserManager& manager = *accounts.manager;
  test_support::FakeUserRequest http;
  NSquemot::RequestContext request(nullptr);
  SetLogin(request, u"bob");
  request.password_or_token.SetPassword(u"Builder-2");
  // Set before the call; a password login would otherwise record 1, as in the "Password" case. The
  // kind is still filled in. The null token store is enough because the login name settles the
  // request.
  request.authentication_source = 2;
  EXPECT_TRUE(manager.Authenticate(request, http, nullptr));
  EXPECT_EQ(request.authentication_source, 2);
  EXPECT_EQ(request.authentication_kind, kAuthMethodBasic);
}

}  // namespace
}  // namespace vantorel
