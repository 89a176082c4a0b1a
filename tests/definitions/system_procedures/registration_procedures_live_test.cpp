// The registration and MIME procedures on the live server, called through
// their descriptors as the request side calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "definitions/system_procedures/mime_procedures.h"
#include "definitions/system_procedures/registration_procedures.h"
#include "server_core/settings/server_settings.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::Value;

// Follows registrations from adding through redeeming and giving back to deletion, and covers the
// list filter, the disposal of requests and the MIME types. Add, Find and Listed reduce a call to
// the short value a case compares, while Count and QueryInt read tblregister directly. Users 1 and
// 2 are inserted in SetUp, before any registration names them. The setting for disposing of
// requests takes effect through a schema pass, so a test that switches it has to call Pass
// afterwards.
class LiveRegistrationProcedures : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
    Run(db_, u"INSERT INTO rt_users (pdk, login) VALUES (1, 'anna'), (2, 'carl')");
  }

  // praddreg with the columns the cases vary; the answer's status.
  int32_t Add(const std::string& ref, const std::string& uid, const std::string& typ, Value cnt, Value till,
              const std::string& what = "r", Value req = "<request/>") {
    // The parameters not varied by the cases get fixed values. The status is returned unchecked
    // because a refused code is an expected answer, with the call itself still ok.
    const CallResult result =
        CallMain(AddRegistrationRoutine(), {ref, uid, typ, std::move(cnt), std::move(till), "a=1", "resp.html", "3",
                                            std::move(req), "deny.html", std::nullopt, what, "0", "1", std::nullopt});
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    return result.status;
  }

  // prfindreg's row: validity and the count it read, "" when none.
  std::string Find(const std::string& ref) {
    const CallResult result = CallMain(FindRegistrationRoutine(), {ref});
    EXPECT_TRUE(result.ok) << test_support::Joined(log_);
    EXPECT_EQ(result.status, 0);
    // An unknown code is no error: the call succeeds with status 0 and an empty set.
    if (result.sets.size() != 1 || result.sets[0].empty()) return "";
    const Row& row = result.sets[0][0];
    return "valid " + row.at(6).value_or("NULL") + " cnt " + row.at(3).value_or("NULL");
  }

  // NULL means unlimited use and is read as -1, which keeps it apart from a spent count of 0. The
  // comparison is exact, so the code must be spelled as it was stored.
  long Count(const std::u16string& ref) {
    return QueryInt(db_, (u"SELECT coalesce(cnt, -1) FROM tblregister WHERE ref = '" + ref + u"'").c_str());
  }

  // The codes prgetreg lists, sorted; "error" when the call failed.
  std::vector<std::string> Listed(Value ref, Value uid, Value typ, Value deld, Value what) {
    const CallResult result = CallMain(
        ListRegistrationsRoutine(), {std::move(ref), std::move(uid), std::move(typ), std::move(deld), std::move(what)});
    // A refused call becomes a value, so that it can stand in the case table like any other
    // expected list.
    if (!result.ok) return {"error"};
    std::vector<std::string> codes;
    for (const Row& row : result.sets.at(0)) codes.push_back(row.at(0).value_or("NULL"));
    std::sort(codes.begin(), codes.end());
    return codes;
  }
};

TEST_F(LiveRegistrationProcedures, AOneUseRegistrationIsRedeemedOnceGivenBackAndSwept) {
  EXPECT_FALSE(Pass());  // a second schema check queues nothing
  EXPECT_EQ(Add("Once", "1", "mail", "1", std::nullopt), 0);
  EXPECT_EQ(Add("ONCE", "2", "sms", std::nullopt, std::nullopt), -1);  // the code exists, in any case
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister"), 1);

  EXPECT_EQ(Find("once"), "valid 1 cnt 1");  // the last use still reads valid
  // The answer shows the count before this use was taken, so it read 1 while the table already
  // holds 0.
  EXPECT_EQ(Count(u"Once"), 0);
  EXPECT_EQ(Find("Once"), "valid 0 cnt 0");
  // Finding a spent code does not push the count below zero.
  EXPECT_EQ(Count(u"Once"), 0);
  EXPECT_EQ(CallMain(GiveBackRegistrationUseRoutine(), {"once"}).status, 0);
  EXPECT_EQ(Count(u"Once"), 1);
  // The use given back is redeemed again here, which leaves the count at 0 for the sweep further
  // down.
  EXPECT_EQ(Find("Once"), "valid 1 cnt 1");
  EXPECT_EQ(Find("unknown"), "");

  const CallResult owner = CallMain(RegistrationOwnerRoutine(), {"ONCE"});
  ASSERT_TRUE(owner.ok) << test_support::Joined(log_);
  EXPECT_EQ(owner.sets.at(0), (RowSet{{"1"}}));
  EXPECT_EQ(CallMain(RegistrationLoginRoutine(), {"once", "2"}).status, 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT login FROM tblregister WHERE ref = 'Once'"), 2);

  // Spent and expired ones are marked deleted; unlimited ones stay.
  EXPECT_EQ(Add("open", "1", "mail", std::nullopt, std::nullopt), 0);
  // This one has no limit on its uses but an end date in the past, so the date alone makes it
  // invalid.
  EXPECT_EQ(Add("late", "1", "mail", std::nullopt, "2001-01-01 00:00:00"), 0);
  // A NULL count is not used up, so repeated finds read the same.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Find("open"), "valid 1 cnt NULL");
  EXPECT_EQ(Find("late"), "valid 0 cnt NULL");
  // With NULL nothing is removed yet. "Once" is spent and "late" has expired, so two rows get a
  // deldt and "open" gets none.
  ASSERT_TRUE(CallMain(DeleteSpentRegistrationsRoutine(), {std::nullopt}).ok) << test_support::Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE deldt IS NOT NULL"), 2);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE ref = 'open' AND deldt IS NULL"), 1);
  // A deleted code is still answered with its row, but as invalid.
  EXPECT_EQ(Find("Once"), "valid 0 cnt 0");
  // A request is kept without register_dispose_requests.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE deldt IS NOT NULL AND req IS NOT NULL"), 2);
  // Deleted ones older than now plus @del seconds go for good.
  ASSERT_TRUE(CallMain(DeleteSpentRegistrationsRoutine(), {"60"}).ok) << test_support::Joined(log_);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister"), 1);
}

TEST_F(LiveRegistrationProcedures, TheListFiltersByEveryParameterAndRefusesAClass) {
  ASSERT_EQ(Add("r1", "1", "mail", std::nullopt, std::nullopt), 0);
  ASSERT_EQ(Add("r2", "1", "Mail.x", std::nullopt, std::nullopt), 0);
  ASSERT_EQ(Add("r3", "2", "sms\\a", std::nullopt, std::nullopt, "p"), 0);
  // The code is matched in any case, so r2 is the deleted row that the deld cases below tell
  // apart.
  ASSERT_EQ(CallMain(DeleteRegistrationRoutine(), {"R2"}).status, 0);
  struct Case {
    Value ref, uid, typ, deld, what;
    std::vector<std::string> expected;
  };
  const Value none;
  // The deld column has three meanings: NULL lists the active rows, "0" the deleted ones and "1"
  // both. "m_il" finds r1 alone, since the underscore stands for one character and "Mail.x" is
  // longer than the pattern.
  const std::vector<Case> cases = {
      {none, none, none, none, none, {"r1", "r3"}},       // active ones
      {none, none, none, "1", none, {"r1", "r2", "r3"}},  // all
      {none, none, none, "0", none, {"r2"}},              // deleted ones
      {none, "1", none, "0", none, {"r2"}},               // one user's deleted ones
      {none, "2", none, "0", none, {}},                   //
      {"R1", none, none, none, none, {"r1"}},             //
      {none, none, "MAIL%", "1", none, {"r1", "r2"}},     // a pattern in any case
      {none, none, "m_il", none, none, {"r1"}},           //
      {none, none, "sms\\a", none, none, {"r3"}},         // a backslash is no escape
      {none, none, none, "1", "P", {"r3"}},               //
      {none, none, "[ms]%", none, none, {"error"}},       // classes are refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Listed(c.ref, c.uid, c.typ, c.deld, c.what), c.expected)
        << c.ref.value_or("-") << " " << c.uid.value_or("-") << " " << c.typ.value_or("-") << " "
        << c.deld.value_or("-") << " " << c.what.value_or("-");
  }
  // The "error" case above would accept any failure; the log proves that the call was refused
  // because of the class.
  EXPECT_NE(test_support::Joined(log_).find("class in the type pattern is not supported"), std::string::npos)
      << test_support::Joined(log_);
}

TEST_F(LiveRegistrationProcedures, DisposingRequestsClearsThemOnDeletionAndOnTheSwitch) {
  ASSERT_EQ(Add("gone", "1", "mail", std::nullopt, std::nullopt), 0);
  ASSERT_EQ(Add("kept", "1", "mail", std::nullopt, std::nullopt), 0);
  ASSERT_EQ(CallMain(DeleteRegistrationRoutine(), {"gone"}).status, 0);
  // With the setting off, deletion keeps the request, so both rows still have theirs.
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE req IS NOT NULL"), 2);
  model_->settings().SetFlag(flag::register_dispose_requests, true);
  // Once the flag is set, the pass has work to do: it clears the request of the deleted "gone" and
  // leaves that of the active "kept".
  EXPECT_TRUE(Pass());
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE req IS NOT NULL"), 1);
  // From now on the deletion clears the request itself, so the pass at the end finds nothing to
  // do.
  ASSERT_EQ(CallMain(DeleteRegistrationRoutine(), {"kept"}).status, 0);
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblregister WHERE req IS NOT NULL"), 0);
  EXPECT_FALSE(Pass());
}

TEST_F(LiveRegistrationProcedures, MimeTypesAreStoredOnceAndFoundInAnyCase) {
  // The third pair repeats the first extension in another case. It succeeds with status 0 and
  // replaces the type, but the row keeps its first spelling "PDF", so two rows remain.
  for (const auto& [extension, type] :
       {std::pair{"PDF", "application/pdf"}, std::pair{"txt", "text/plain"}, std::pair{"pdf", "application/x-pdf"}}) {
    const CallResult added = CallMain(AddMimeRoutine(), {extension, type});
    ASSERT_TRUE(added.ok) << test_support::Joined(log_);
    EXPECT_EQ(added.status, 0);
  }
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblmimes"), 2);
  CallResult one = CallMain(GetMimeRoutine(), {"Pdf"});
  ASSERT_TRUE(one.ok) << test_support::Joined(log_);
  EXPECT_EQ(one.sets.at(0), (RowSet{{"PDF", "application/x-pdf"}}));
  const CallResult all = CallMain(GetMimesRoutine(), {});
  ASSERT_TRUE(all.ok) << test_support::Joined(log_);
  EXPECT_EQ(all.sets.at(0), (RowSet{{"PDF", "application/x-pdf"}, {"txt", "text/plain"}}));
  // Deleting ignores case as well, and "txt" is the one row left.
  const CallResult deleted = CallMain(DeleteMimeRoutine(), {"pDf"});
  ASSERT_TRUE(deleted.ok) << test_support::Joined(log_);
  EXPECT_EQ(deleted.status, 0);
  one = CallMain(GetMimeRoutine(), {"pdf"});
  EXPECT_TRUE(one.sets.at(0).empty());
  EXPECT_EQ(QueryInt(db_, u"SELECT count(*) FROM tblmimes"), 1);
}

}  // namespace
}  // namespace vantorel
