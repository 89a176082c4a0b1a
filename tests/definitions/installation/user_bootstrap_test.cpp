// The user bootstrap's decisions through the scripted SQL Server driver: the
// password conversion only without a stored key-0 digest, the key-0 check
// and the seeding only when no user loads, and every failure ending the
// bootstrap without the ready bit.
#include "definitions/installation/user_bootstrap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definitions/definition_context.h"
#include "definitions/installation/key_zero_rows.h"
#include "foundation/text/utf.h"
#include "installation/key_zero_model.h"
#include "scripted_database_test.h"

namespace vantorel {
namespace {

// Runs BootstrapUsers with one scripted driver for the main database and another for the archive,
// and judges it from outside: by the answer, the ready bit, the log, the hook calls and the
// statements the main driver recorded. The driver's answers are keyed by SQL text, so these
// constants serve both to script a reply and to look for a statement afterwards. Password
// conversion, reloading of the key counters and loading of users are replaced by hooks that count
// their calls or play back prepared answers.
constexpr char16_t kDigestCall[] = u"{call prhashash}";
constexpr char16_t kCheck[] = u"SELECT Count(*) FROM dbo.rt_staff_users WHERE psk = 0";
constexpr char16_t kLogonRemoval[] = u"{? = call prdellogons}";
// Only the beginning of the statement, matched with starts_with, so the test does not depend on
// the column list or the values.
constexpr char16_t kUsersInsertStart[] = u"INSERT INTO dbo.rt_staff_users (";

class UserBootstrapTest : public test_support::ScriptedDatabaseTest {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, since the archive connection uses its params_.
    ScriptedDatabaseTest::SetUp();
    ASSERT_TRUE(archive_.Connect(params_, u"archive"));
    // Drops whatever was recorded while connecting, so that the list starts empty.
    archive_driver_.executed.clear();
  }

  // The order of these three members matters. The database is given a pointer to the API copy and
  // the driver's environment handle, so both must be constructed before it; destruction in reverse
  // order then ends the database first.
  test_support::FakeOdbcDriver archive_driver_;
  OdbcApi archive_api_ = *archive_driver_.environment().api;
  Database archive_{OdbcEnvironment{&archive_api_, archive_driver_.environment().handle}};
};

struct Case {
  const char* name;
  bool digest_stored;  // prhashash answers a row
  bool hash_works;
  bool reload_works;
  // Used up one per call; a call beyond the end of the list answers false.
  std::vector<bool> loads;  // the answers of the successive loads
  const char16_t* count;    // the key-0 check's answer
  const char16_t* failing;  // a main-database text that fails
  bool ready;
  int hashes;  // expected calls of the conversion
  bool checked;
  bool seeded;
  bool seed_failure_logged;
};

TEST_F(UserBootstrapTest, DecisionsAndFailures) {
  // The fields are set by position and many neighbours are bools, so a swapped pair would still
  // compile. For the seeding case the first load answers false, the key-0 count is "0", rows are
  // inserted and the second load answers true. The last flags separate two failures: a refused
  // NOCHECK statement ends the seeding before any user insert and is logged, while a failed load
  // after seeding leaves the insert in the record and logs no such message.
  const Case cases[] = {
      {"stored digest: no conversion, users load",
       true,
       true,
       true,
       {true},
       u"0",
       nullptr,
       true,
       0,
       false,
       false,
       false},
      {"no digest: the passwords are converted",
       false,
       true,
       true,
       {true},
       u"0",
       nullptr,
       true,
       1,
       false,
       false,
       false},
      {"no user, no key-0 row: seed, then load",
       true,
       true,
       true,
       {false, true},
       u"0",
       nullptr,
       true,
       0,
       true,
       true,
       false},
      {"no user but a key-0 row: ready without seeding",
       true,
       true,
       true,
       {false},
       u"1",
       nullptr,
       true,
       0,
       true,
       false,
       false},
      {"digest call fails", true, true, true, {true}, u"0", kDigestCall, false, 0, false, false, false},
      {"conversion fails", false, false, true, {true}, u"0", nullptr, false, 1, false, false, false},
      {"refill fails", true, true, false, {true}, u"0", nullptr, false, 0, false, false, false},
      {"key-0 check fails", true, true, true, {false}, u"0", kCheck, false, 0, true, false, false},
      {"seeding fails",
       true,
       true,
       true,
       {false, true},
       u"0",
       u"ALTER TABLE dbo.rt_staff NOCHECK CONSTRAINT ALL",
       false,
       0,
       true,
       false,
       true},
      {"load after seeding fails", true, true, true, {false, false}, u"0", nullptr, false, 0, true, true, false},
      {"logon removal fails", true, true, true, {true}, u"0", kLogonRemoval, false, 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case, so a ready bit set by one case cannot satisfy the next.
    test_support::StaffModel model;
    DefinitionContext& context = model.test.context();
    // The driver belongs to the fixture and lives through the whole loop, so old replies and
    // recorded statements must go before each case.
    driver_.responses.clear();
    driver_.executed.clear();
    archive_driver_.executed.clear();
    test_support::CapturedLog log;
    if (c.digest_stored) driver_.responses[kDigestCall] = {.rows = {u"ABCD"}};
    driver_.responses[kCheck] = {.rows = {c.count}};
    // Set after the ordinary replies on purpose: when the failing text is the digest call or the
    // key-0 check, the error replaces the answer stored just above.
    if (c.failing != nullptr) driver_.responses[c.failing] = {SQL_ERROR, {{u"42000", 1, u"refused"}}};
    int hashes = 0;
    int reloads = 0;
    std::size_t loads = 0;
    UserBootstrapHooks hooks;
    hooks.hash_passwords = [&](NSquemot::GeneralLog&, Database& main, Database& archive) {
      // Comparing addresses catches main and archive database being handed over in the wrong
      // order, which their common type would not reveal.
      EXPECT_EQ(&main, &db_);
      EXPECT_EQ(&archive, &archive_);
      ++hashes;
      return c.hash_works;
    };
    hooks.reload_key_counters = [&](NSquemot::GeneralLog&, Database&) {
      ++reloads;
      return c.reload_works;
    };
    // The bounds check comes first and short-circuits, so the index is neither used nor advanced
    // past the end. With {false, true} the calls answer false, true, and then false.
    hooks.load_users = [&](NSquemot::GeneralLog&) { return loads < c.loads.size() && c.loads[loads++]; };
    context.set_user_bootstrap_hooks(hooks);

    EXPECT_EQ(context.BootstrapUsers(log, db_, archive_), c.ready);
    EXPECT_EQ((context.State() & kStateReady) != 0, c.ready);
    EXPECT_EQ(hashes, c.hashes);
    const std::vector<std::u16string>& executed = driver_.executed;
    const auto ran = [&](std::u16string_view text) {
      return std::find(executed.begin(), executed.end(), text) != executed.end();
    };
    EXPECT_EQ(ran(kCheck), c.checked);
    const bool seeded = std::any_of(executed.begin(), executed.end(),
                                    [](const std::u16string& text) { return text.starts_with(kUsersInsertStart); });
    EXPECT_EQ(seeded, c.seeded);
    EXPECT_EQ(!log.Texts(kMsgSystemUserNotCreated).empty(), c.seed_failure_logged);
    if (c.ready) {
      // Removing the logons must be the last statement of a successful run.
      EXPECT_EQ(executed.back(), kLogonRemoval);
      // The counters are reloaded exactly once, even in the case that seeds and loads the users
      // twice.
      EXPECT_EQ(reloads, 1);
    }
  }
}

// A context without hooks must refuse before it sends any statement, so the database is left as it
// was.
TEST_F(UserBootstrapTest, MissingHooksFailWithoutTouchingTheDatabase) {
  test_support::StaffModel model;
  EXPECT_FALSE(model.test.context().BootstrapUsers(log_, db_, archive_));
  EXPECT_TRUE(driver_.executed.empty());
  EXPECT_EQ(model.test.context().State() & kStateReady, 0);
}

}  // namespace
}  // namespace vantorel
