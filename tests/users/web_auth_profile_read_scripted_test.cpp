// Web-auth profiles read on SQL Server through the scripted driver: the
// four call texts, the row that passes the filters, and a call that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "scripted_database_test.h"
#include "users/web_auth_profile_read.h"

namespace vantorel {
namespace {

using test_support::FakeResponse;
using test_support::FakeResultSet;

using ProfileCells = std::vector<std::optional<std::u16string>>;

// A row of the test procedures: eleven settings with the pattern, and the
// last column.
ProfileCells ScriptedProfileRow(const char16_t* kind, const std::optional<std::u16string>& pattern,
                                const char16_t* last) {
  // The cells stand in the order of the procedure's columns, with the pattern seventh, the kind
  // eighth and the caller's last cell twelfth. The count must agree with the 12 given to
  // FakeResultSet.
  return {u"https://id.example/token",
          u"app",
          std::nullopt,
          u"secret",
          u"bu",
          u"bp",
          pattern,
          kind,
          std::nullopt,
          std::nullopt,
          std::nullopt,
          last};
}

// There is no pool here, so the tests call the variants that take db_ directly. Those marked On
// also report through a flag whether the call itself failed, apart from whether a profile was
// found.
class ScriptedWebAuthProfiles : public test_support::ScriptedDatabaseTest, public WebAuthProfileContext {
 protected:
  ServerDatabasePool* WebAuthDatabasePool() override { return nullptr; }

  // Compares the whole call text, so a different number of parameter marks counts as a different
  // call.
  bool Ran(const std::u16string& text) const {
    return std::find(driver_.executed.begin(), driver_.executed.end(), text) != driver_.executed.end();
  }
};

TEST_F(ScriptedWebAuthProfiles, TheFourCallTexts) {
  FakeResponse by_name;
  // The pattern of the first row does not fit the target imap.example.com and that of the second
  // does. The reader must pass over the first row instead of giving up on it.
  by_name.sets = {FakeResultSet{12,
                                {ScriptedProfileRow(u"o", u"https://other.example/", u"login-service"),
                                 ScriptedProfileRow(u"o", u"https://*.example.com/", u"login-service")}}};
  driver_.responses[u"{call prtestwebauth(?,?,?,?)}"] = by_name;
  FakeResponse by_key;
  // In the read by key the twelfth column holds the profile's name, where the read by name has the
  // login service.
  by_key.sets = {FakeResultSet{12, {ScriptedProfileRow(u"r", std::nullopt, u"mail")}}};
  driver_.responses[u"{call prtestwebauthid(?,?,?,?)}"] = by_key;
  FakeResponse refresh;
  // Ten columns and no pattern: the kind moves up to the seventh place and the source address to
  // the eighth.
  refresh.sets = {FakeResultSet{10,
                                {{u"https://id.example/token", u"app", std::nullopt, u"s", std::nullopt, std::nullopt,
                                  u"c", u"10.0.0.1", std::nullopt, std::nullopt}}}};
  driver_.responses[u"{call prgetwebauth(?,?)}"] = refresh;
  FakeResponse logout;
  logout.sets = {FakeResultSet{1, {{u"https://id.example/logout"}}}};
  driver_.responses[u"{call prgetwebauthlogout(?)}"] = logout;

  WebAuthProfile profile;
  // Starts as true, so the check below proves that a successful read resets it.
  bool failed = true;
  ProfileQuery query;
  query.name = "mail";
  query.target = "https://imap.example.com/";
  query.svc = "imap";
  query.user_id = 7;
  query.role = 2;
  query.login_service = true;
  ASSERT_TRUE(ReadWebAuthProfileOn(*this, db_, query, profile, &log_, failed)) << test_support::Joined(log_);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(Ran(u"{call prtestwebauth(?,?,?,?)}"));
  EXPECT_EQ(profile.kind, 'o');
  EXPECT_EQ(profile.body_password, "secret");
  EXPECT_EQ(profile.target_pattern, "https://*.example.com/") << "the second row passed";
  EXPECT_EQ(profile.login_service, u"login-service");

  ProfileQuery by_id;
  by_id.id = 4;
  ASSERT_TRUE(ReadWebAuthProfileOn(*this, db_, by_id, profile, &log_, failed)) << test_support::Joined(log_);
  EXPECT_TRUE(Ran(u"{call prtestwebauthid(?,?,?,?)}"));
  EXPECT_EQ(profile.name, "mail");

  ASSERT_TRUE(ReadWebAuthRefreshProfile(*this, db_, "mail", "imap", profile, &log_)) << test_support::Joined(log_);
  EXPECT_TRUE(Ran(u"{call prgetwebauth(?,?)}"));
  EXPECT_EQ(profile.kind, 'c');
  EXPECT_EQ(profile.source_address, "10.0.0.1");

  EXPECT_EQ(ReadWebAuthLogoutAddressOn(*this, db_, "mail", &log_, failed), "https://id.example/logout");
  EXPECT_TRUE(Ran(u"{call prgetwebauthlogout(?)}"));
}

TEST_F(ScriptedWebAuthProfiles, AFailingCallAnswersNothing) {
  FakeResponse failing;
  // The driver reports an error with one diagnostic record, as SQL Server does for a procedure it
  // cannot find.
  failing.code = SQL_ERROR;
  failing.diagnostics = {{u"42000", 2812, u"Could not find stored procedure"}};
  driver_.responses[u"{call prtestwebauth(?,?,?,?)}"] = failing;
  WebAuthProfile profile;
  // The kind and the flag both start with the opposite of what is expected, so the test sees that
  // the failing call clears the profile and sets the flag.
  profile.kind = 'x';
  bool failed = false;
  ProfileQuery query;
  query.name = "mail";
  EXPECT_FALSE(ReadWebAuthProfileOn(*this, db_, query, profile, &log_, failed));
  EXPECT_TRUE(failed);
  EXPECT_EQ(profile.kind, '\0');
  // The flag alone is not enough; the failure must also leave a line in the log.
  EXPECT_FALSE(log_.lines().empty());
}

}  // namespace
}  // namespace vantorel
