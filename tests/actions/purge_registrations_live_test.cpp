// The idle pass's sweep of the registrations against the live server.
#include <gtest/gtest.h>

#include <string>

#include "actions/registrations/purge_registrations.h"
#include "definitions/system_procedures/registration_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

// Checks the sweep of registrations by what it leaves in the table. A test adds rows through the
// stored routine that registers, adjusts them with plain SQL, calls PurgeRegistrations with a
// setting and asks State what became of each reference. SetUp stores the user with key 1 first,
// the value that Add passes after the reference.
class LivePurgeRegistrations : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna')");
  }

  void Add(const std::string& ref, test_support::Value count, test_support::Value till) {
    const test_support::CallResult result =
        CallMain(AddRegistrationRoutine(),
                 {ref, "1", "mail", std::move(count), std::move(till), std::nullopt, std::nullopt, std::nullopt,
                  "<request/>", std::nullopt, std::nullopt, "r", "0", "0", std::nullopt});
    ASSERT_TRUE(result.ok && result.status == 0) << test_support::Joined(log_);
  }

  // "live", "deleted" or "gone".
  std::string State(const std::u16string& ref) {
    // Without a row max gives NULL, which coalesce turns into 0; a row with no deldt gives 1, a
    // marked one 2.
    const long deleted = QueryInt(
        db_, (u"SELECT coalesce(max(CASE WHEN deldt IS NULL THEN 1 ELSE 2 END), 0) FROM tblregister WHERE ref = '" +
              ref + u"'")
                 .c_str());
    return deleted == 0 ? "gone" : deleted == 1 ? "live" : "deleted";
  }
};

TEST_F(LivePurgeRegistrations, SpentOnesAreMarkedAndDeletedOnesRemovedOnlyWhenTheSettingAsks) {
  Add("open", std::nullopt, std::nullopt);
  Add("spent", "1", std::nullopt);
  Add("expired", std::nullopt, "2001-01-01 00:00:00");
  // Setting the count to 0 makes the registration spent without performing it.
  Run(db_, u"UPDATE tblregister SET cnt = 0 WHERE ref = 'spent'");

  // Negative: the spent ones are marked, none removed.
  ASSERT_TRUE(PurgeRegistrations(db_, &log_, -1)) << test_support::Joined(log_);
  EXPECT_EQ(State(u"open"), "live");
  EXPECT_EQ(State(u"spent"), "deleted");
  EXPECT_EQ(State(u"expired"), "deleted");
  // Positive: the deleted ones older than the kept time go.
  Run(db_, u"UPDATE tblregister SET deldt = now() - interval '1 hour' WHERE ref = 'spent'");
  // The mark was just moved back an hour, so it is clearly older than a kept time of 0 and the row
  // itself goes.
  ASSERT_TRUE(PurgeRegistrations(db_, &log_, 0)) << test_support::Joined(log_);
  EXPECT_EQ(State(u"open"), "live");
  EXPECT_EQ(State(u"spent"), "gone");
}

}  // namespace
}  // namespace vantorel
