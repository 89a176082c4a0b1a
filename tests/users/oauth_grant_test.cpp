// The scope rules of client registrations and issued tokens: narrowing to a
// request, the wildcard and the request words, roles the user does not hold,
// the roles a bearer token grants and whether a token's scopes stay within a
// registration's.
#include "users/oauth_grant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/identity/request_context.h"
#include "users/oauth_issued_token.h"

namespace vantorel {
namespace {

// A set promises no order for its elements, so the tests compare sorted lists. The sort is
// byte-wise: the empty scope comes first, then digits, then letters, and the expected lists below
// must be written in that order.
std::vector<std::string> SortedScopes(const ScopeSet& scopes) {
  std::vector<std::string> list(scopes.begin(), scopes.end());
  std::sort(list.begin(), list.end());
  return list;
}

OAuthGrant GrantWith(std::vector<std::string> scopes, bool default_all = false) {
  OAuthGrant grant;
  grant.default_all_scopes = default_all;
  grant.scopes.insert(scopes.begin(), scopes.end());
  return grant;
}

TEST(OAuthScopes, RestrictToARequest) {
  struct Case {
    const char* note;
    std::vector<std::string> registered;
    bool default_all;
    std::string request;
    bool answer;
    std::vector<std::string> kept;
  };
  // The answer and the kept set are separate results. "read admin" keeps "read" yet answers false,
  // because "admin" is not registered. "default" with all-scopes set, and "all", keep everything
  // even when the word itself is unregistered, but then answer false. "0" keeps the numeric scopes
  // and drops words such as "read". Two blanks enclose an empty word, which is looked up like the
  // others, so only a registered "" makes that row true.
  const Case cases[] = {
      {"asked words", {"1", "read", "write"}, false, "read", true, {"read"}},
      {"unregistered word", {"1", "read"}, false, "read admin", false, {"read"}},
      {"default kept, registered", {"1", "2", "default", "read"}, true, "default", true, {"1", "2", "default", "read"}},
      {"default kept, unregistered", {"1", "2", "read"}, true, "default", false, {"1", "2", "read"}},
      {"default without all-scopes", {"1", "default", "read"}, false, "default", false, {}},
      {"wildcard registered", {"0", "1", "5", "read"}, false, "0", true, {"0", "1", "5"}},
      {"wildcard unregistered", {"1", "5", "read"}, false, "0", false, {"1", "5"}},
      {"wildcard and a word", {"0", "1", "read", "write"}, false, "0 read", true, {"0", "1", "read"}},
      {"all, unregistered", {"1", "read"}, false, "all", false, {"1", "read"}},
      {"all, registered", {"all", "read"}, false, "all read", true, {"all", "read"}},
      {"double blank", {"read", "write"}, false, "read  write", false, {"read", "write"}},
      {"double blank, empty registered", {"", "read", "write"}, false, "read  write", true, {"", "read", "write"}},
      {"empty request", {"read"}, false, "", false, {}},
  };
  for (const Case& c : cases) {
    OAuthGrant grant = GrantWith(c.registered, c.default_all);
    // The call gets a copy, so that c.request remains as the reference if splitting the words were
    // to alter the text in place.
    const std::string request = c.request;
    EXPECT_EQ(grant.RestrictScopes(request), c.answer) << c.note;
    EXPECT_EQ(SortedScopes(grant.scopes), c.kept) << c.note;
    EXPECT_EQ(request, c.request) << c.note << ": the caller's text stays whole";
  }
}

TEST(OAuthScopes, RolesOfTheUser) {
  const std::vector<uint16_t> additional = {5, 9};
  const HeldRoles user{3, additional};
  struct Case {
    const char* note;
    std::vector<std::string> registered;
    std::vector<std::string> expanded;
    std::vector<std::string> held;
  };
  // Expansion adds 3, 5 and 9 only where "0" is present. Dropping then removes "0" itself and the
  // numbers the user lacks, such as "4". "05" goes too, although role 5 is held, and so does
  // "70000", while "" and "x1" are no numbers and stay.
  const Case cases[] = {
      {"wildcard", {"0", "read"}, {"0", "3", "5", "9", "read"}, {"3", "5", "9", "read"}},
      {"no wildcard", {"3", "4", "read"}, {"3", "4", "read"}, {"3", "read"}},
      {"leading zero, empty, out of range",
       {"05", "", "70000", "9", "x1"},
       {"", "05", "70000", "9", "x1"},
       {"", "9", "x1"}},
  };
  for (const Case& c : cases) {
    OAuthGrant grant = GrantWith(c.registered);
    grant.ExpandAllRoles(user);
    EXPECT_EQ(SortedScopes(grant.scopes), c.expanded) << c.note;
    // This works on the set just expanded, so a wrong expansion can show up in this check as well.
    grant.DropUnheldRoles(user);
    EXPECT_EQ(SortedScopes(grant.scopes), c.held) << c.note;
  }
}

// The authorization endpoint's order: expand, narrow to "0", drop what the
// user lacks; only the user's own roles remain.
TEST(OAuthScopes, WildcardRequestKeepsOnlyTheUsersRoles) {
  const std::vector<uint16_t> additional = {5};
  const HeldRoles user{3, additional};
  OAuthGrant grant = GrantWith({"0", "1", "3", "read"});
  // Narrowing only removes scopes, so "5" has to be added before it. With the first two steps
  // swapped, "5" would still be there at the end, but the set checked after narrowing would
  // differ.
  grant.ExpandAllRoles(user);
  EXPECT_TRUE(grant.RestrictScopes("0"));
  EXPECT_EQ(SortedScopes(grant.scopes), (std::vector<std::string>{"0", "1", "3", "5"}));
  grant.DropUnheldRoles(user);
  EXPECT_EQ(SortedScopes(grant.scopes), (std::vector<std::string>{"3", "5"}));
}

TEST(OAuthScopes, TokensGrantRoleScopes) {
  struct Case {
    const char* note;
    std::vector<std::string> scopes;
    bool external;
    bool answer;
    std::vector<uint16_t> roles;
  };
  // Here "05" does grant role 5, unlike in the dropping of unheld roles. 70000 exceeds 16 bits and
  // must be passed over; cut to 16 bits it would become role 4464. Words alone answer false,
  // whereas an external token without scopes answers true and still adds no role.
  const Case cases[] = {
      {"roles and words", {"3", "read", "05", "70000", ""}, false, true, {3, 5}},
      {"words only", {"read"}, false, false, {}},
      {"external without scopes", {}, true, true, {}},
  };
  for (const Case& c : cases) {
    OAuthGrant grant = GrantWith(c.scopes);
    std::unique_ptr<OAuthIssuedToken> token = c.external
                                                  ? OAuthIssuedToken::FromExternal(7, "outside", 60, 0, grant.scopes)
                                                  : std::make_unique<OAuthIssuedToken>(grant, 7);
    // Each row has its own context, so role_set holds only what this one token granted.
    NSquemot::RequestContext context(nullptr);
    EXPECT_EQ(token->GrantRoles(context), c.answer) << c.note;
    std::vector<uint16_t> roles(context.role_set.begin(), context.role_set.end());
    std::sort(roles.begin(), roles.end());
    EXPECT_EQ(roles, c.roles) << c.note;
  }
}

TEST(OAuthScopes, TokenScopesWithinARegistration) {
  struct Case {
    std::vector<std::string> token;
    std::vector<std::string> registration;
    bool within;
  };
  // Each scope of the token must be in the registration; surplus registered scopes such as "x" do
  // no harm, and an empty token fits an empty registration.
  const Case cases[] = {
      {{"1", "read"}, {"1", "read", "x"}, true},
      {{"1", "read"}, {"1"}, false},
      {{}, {}, true},
      {{"read"}, {"READ"}, false},  // compared byte-wise
  };
  for (const Case& c : cases) {
    const OAuthIssuedToken token(GrantWith(c.token), 1);
    EXPECT_EQ(token.ScopesWithin(GrantWith(c.registration).scopes), c.within) << c.token.size();
  }
}

}  // namespace
}  // namespace vantorel
