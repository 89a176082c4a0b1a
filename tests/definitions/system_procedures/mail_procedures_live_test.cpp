// The mail-synchronisation procedures on the live server, called through
// their descriptors as the synchronisation service calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/system_procedures/mail_procedures.h"
#include "system_procedure_live_fixture.h"

namespace vantorel {
namespace {

using test_support::CallResult;
using test_support::Row;
using test_support::RowSet;
using test_support::Value;

// Calls the mail procedures by name and judges them twice: by the sets they answer and by the rows
// they leave in tblmailfolds and tblmailmsgs. Mail finds a descriptor through MailRoutine and
// calls it, while Query reads the tables directly, so that a change of state is not vouched for by
// another procedure alone. The tests work through the db_ and log_ of the base fixture, and SetUp
// has to get as far as Build before a test body runs. The profile tables are the exception: a test
// that needs them calls CreateProfiles first.
class LiveMailProcedures : public test_support::LiveSystemProcedures {
 protected:
  void SetUp() override {
    LiveSystemProcedures::SetUp();
    // A skip or fatal failure inside the base SetUp returns from that function alone, so without
    // this check Build would still run after it.
    if (IsSkipped() || HasFatalFailure()) return;
    Build();
  }

  // Failures are EXPECTs because a function that returns a value cannot use ASSERT. The statement
  // is reset once the rows are copied out, which leaves db_ free for the next call.
  RowSet Query(const std::u16string& sql) {
    EXPECT_TRUE(db_.ExecDirect(&log_, sql.c_str())) << test_support::Joined(log_);
    RowSet rows = test_support::ReadRows(db_);
    EXPECT_TRUE(db_.ResetStatement(&log_, false));
    return rows;
  }

  // A failed call is reported with its name and log but does not end the test, and the result is
  // returned as it is. Callers therefore reach into the sets with at() or check their size first.
  CallResult Mail(std::u16string_view name, const std::vector<Value>& arguments) {
    CallResult result = CallMain(MailRoutine(name), arguments);
    EXPECT_TRUE(result.ok) << test_support::U8(name) << "\n" << test_support::Joined(log_);
    return result;
  }

  // The built-in mail-profile tables with the columns the procedures read.
  void CreateProfiles() {
    // The text columns come from the second result set of prgetprofiles, so a column added to the
    // descriptor turns up in the table without an edit here. The key is skipped in the loop
    // because it is already declared with its own type; a second pdk would make CREATE TABLE fail.
    std::u16string columns = u"pdk bigint NOT NULL PRIMARY KEY, xc_del boolean, xc_arch boolean";
    for (const ResultColumn& column : MailRoutine(u"prgetprofiles").result_sets.at(1).columns) {
      if (column.name != u"pdk") columns += u", " + column.name + u" character varying(256)";
    }
    Run(db_, (u"CREATE TABLE rt_xmlpr (" + columns + u")").c_str());
    Run(db_,
        u"CREATE TABLE rt_xmlpr_fldr_fldr (psk bigint NOT NULL PRIMARY KEY, tak bigint, tdk bigint, __deleted__ "
        u"boolean NOT NULL DEFAULT false, mpptp character varying(64), fldr character varying(256), dsct "
        u"character varying(64), prfr character varying(64), rcprf character varying(64), stsn character "
        u"varying(64), rcstsn character varying(64))");
  }

  // A present message of folder (5, 77).
  void AddMessage(const std::string& mid, const Value& uid, const std::string& msgid = "<m@x>",
                  const std::string& intdt = "2026-02-01 10:00:00") {
    (void)Mail(u"praddimapmsg",
               {mid, "5", "77", uid, msgid, "100", "200", intdt, "0", "1", "0", "0", "\\Junk", "0", "0"});
  }

  // mid and deldt of every message, by mid.
  RowSet Vanished() { return Query(u"SELECT mid, deldt FROM tblmailmsgs ORDER BY mid"); }
};

TEST_F(LiveMailProcedures, ProfilesAnswerFourSetsOfTheActiveProfilesAndFolders) {
  CreateProfiles();
  // The one row is deleted, so the empty answer below comes from the filter and not from an empty
  // table.
  Run(db_, u"INSERT INTO rt_xmlpr (pdk, hdr_prfnm, xc_del) VALUES (9, 'gone', true)");
  CallResult result = Mail(u"prgetprofiles", {});
  // The sets form two pairs, a count followed by its rows: profiles first, then folders.
  EXPECT_EQ(result.sets, (std::vector<RowSet>{{{"0"}}, {}, {{"0"}}, {}}));

  // NULL and false both mean "not set" for the two flags, so profiles 1 and 2 are active and 3 is
  // archived. Profile 2 is inserted first to show that the answer is ordered by pdk.
  Run(db_,
      u"INSERT INTO rt_xmlpr (pdk, hdr_prfnm, imap_avdund, xc_del, xc_arch) VALUES (2, 'second', 'y', NULL, NULL), "
      u"(1, 'first', 'n', false, false), (3, 'archived', 'n', NULL, true)");
  // Three of the six folders may be listed: 3 is deleted itself, 5 belongs to the archived profile
  // 3 and 6 to the deleted profile 9.
  Run(db_,
      u"INSERT INTO rt_xmlpr_fldr_fldr (psk, tdk, fldr, rcstsn, __deleted__) VALUES (1, 1, 'Archive', 'r', false), "
      u"(2, 1, 'INBOX', 'r', false), (3, 1, 'Old', 'r', true), (4, 2, 'Sent', 's', false), (5, 3, 'X', 'x', "
      u"false), (6, 9, 'Y', 'y', false)");
  result = Mail(u"prgetprofiles", {});
  ASSERT_EQ(result.sets.size(), 4U);
  EXPECT_EQ(result.sets[0], (RowSet{{"2"}}));
  ASSERT_EQ(result.sets[1].size(), 2U);
  for (const Row& row : result.sets[1]) ASSERT_EQ(row.size(), 31U);
  EXPECT_EQ((Row{result.sets[1][0][0], result.sets[1][0][1], result.sets[1][0][30]}), (Row{"1", "first", "n"}));
  EXPECT_EQ((Row{result.sets[1][1][0], result.sets[1][1][1], result.sets[1][1][30]}), (Row{"2", "second", "y"}));
  EXPECT_EQ(result.sets[2], (RowSet{{"3"}}));
  ASSERT_EQ(result.sets[3].size(), 3U);
  std::vector<std::string> folders;
  for (const Row& row : result.sets[3]) {
    ASSERT_EQ(row.size(), 8U);
    folders.push_back(*row[0] + ":" + *row[1] + ":" + *row[7]);
  }
  // INBOX leads its profile although Archive has the smaller psk and comes first in the alphabet.
  EXPECT_EQ(folders, (std::vector<std::string>{"1:INBOX:r", "1:Archive:r", "2:Sent:s"}));
}

TEST_F(LiveMailProcedures, AVanishedFolderReadAgainIsBackAndAMissingOneChangesNothing) {
  (void)Mail(u"praddimapfld", {"5", "INBOX", "77", "10", "3", "0", "0", "1"});
  (void)Mail(u"praddimapfld", {"5", "Sent", "78", "4", "1", "0", "0", "0"});
  AddMessage("1", "1");
  // Signing marks the folders of account 5, and reading a folder with prgetimapfld takes its mark
  // off. What prgetimapsignflds still lists afterwards are the folders not read since, here first
  // both and then 77 alone.
  EXPECT_EQ(Mail(u"prsignimapflds", {"5"}).status, 0);
  EXPECT_EQ(Mail(u"prgetimapsignflds", {"5"}).sets.at(0), (RowSet{{"INBOX", "77"}, {"Sent", "78"}}));
  (void)Mail(u"prgetimapfld", {"5", "78"});
  EXPECT_EQ(Mail(u"prgetimapsignflds", {"5"}).sets.at(0), (RowSet{{"INBOX", "77"}}));
  EXPECT_EQ(Mail(u"prdelimapfld", {"5", "77"}).status, 0);
  // The folder and its message vanished at the same moment.
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblmailfolds f JOIN tblmailmsgs m ON m.deldt = f.deldt"), (RowSet{{"1"}}));

  // All columns are compared, so an unknown uidval such as 99 may not touch even the sign or deldt
  // of another folder.
  const RowSet before = Query(u"SELECT * FROM tblmailfolds ORDER BY uidval");
  EXPECT_TRUE(Mail(u"prgetimapfld", {"5", "99"}).sets.at(0).empty());
  EXPECT_EQ(Query(u"SELECT * FROM tblmailfolds ORDER BY uidval"), before);

  const CallResult read = Mail(u"prgetimapfld", {"5", "77"});
  ASSERT_EQ(read.sets.at(0).size(), 1U);
  const Row& row = read.sets[0][0];
  // The last cell is the time of vanishing, which the test cannot know beforehand, so it is split
  // off and checked for presence only.
  EXPECT_EQ((Row(row.begin(), row.end() - 1)), (Row{"INBOX", "10", "3", "0", "0", "1", "0"}));
  EXPECT_TRUE(row.back().has_value());  // read as it was: vanished
  // The answer above carried the old deldt, but the same call cleared it together with the sign;
  // that shows in the table alone.
  EXPECT_EQ(Query(u"SELECT deldt, sign FROM tblmailfolds WHERE uidval = 77"), (RowSet{{std::nullopt, "0"}}));
}

TEST_F(LiveMailProcedures, VanishedMessagesKeepTheirTimeAndALookUpWithoutUndeleteChangesNothing) {
  AddMessage("1", "1");
  AddMessage("2", "2");
  AddMessage("3", "20");
  // Message 1 has already vanished at a known time before the range is deleted, so an overwritten
  // deldt would be noticed.
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2026-01-01 00:00:00' WHERE mid = 1");
  // The range 1 to 10 takes in the UIDs 1 and 2 but not 20, so message 3 stays present.
  EXPECT_EQ(Mail(u"prdelimapmsgs", {"5", "77", "1", "10"}).status, 0);
  RowSet rows = Vanished();
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], (Row{"1", "2026-01-01 00:00:00"}));
  EXPECT_TRUE(rows[1][1].has_value());
  EXPECT_FALSE(rows[2][1].has_value());

  const RowSet before = Vanished();
  // The last argument is the undelete switch. With 0 the vanished message is still found, and its
  // deldt in cell 11 stays in the table.
  CallResult found = Mail(u"prfindimapmsguid", {"5", "77", "1", "0"});
  ASSERT_EQ(found.sets.at(0).size(), 1U);
  ASSERT_EQ(found.sets[0][0].size(), 15U);
  EXPECT_EQ(found.sets[0][0][11], Value("2026-01-01 00:00:00"));
  EXPECT_EQ(Vanished(), before);
  // Undelete is on here, but no message has UID 9, so there is nothing to bring back.
  EXPECT_TRUE(Mail(u"prfindimapmsguid", {"5", "77", "9", "1"}).sets.at(0).empty());
  EXPECT_EQ(Vanished(), before);
  // With undelete the row comes back as it was found, then deldt is cleared.
  found = Mail(u"prfindimapmsguid", {"5", "77", "1", "1"});
  EXPECT_EQ(found.sets.at(0).at(0)[11], Value("2026-01-01 00:00:00"));
  EXPECT_EQ(Vanished().at(0), (Row{"1", std::nullopt}));

  // A message given up keeps its row without its UID.
  EXPECT_EQ(Mail(u"prdelimapmsgex", {"3"}).status, 0);
  EXPECT_EQ(Query(u"SELECT uid, deldt IS NOT NULL FROM tblmailmsgs WHERE mid = 3"), (RowSet{{std::nullopt, "1"}}));
}

TEST_F(LiveMailProcedures, BothPresentHoldersOfAUidAreListedAndLoseIt) {
  // Messages 1 and 2 share UID 7 in one folder, and message 3 holds UID 8 alone as the control.
  AddMessage("1", "7", "<m@x>", "2026-02-01 10:00:00");
  AddMessage("2", "7", "<m@x>", "2026-02-03 10:00:00");
  AddMessage("3", "8");
  const CallResult errors = Mail(u"prgetexchimaperrs", {"5", "77"});
  ASSERT_EQ(errors.sets.at(0).size(), 2U);
  EXPECT_EQ(errors.sets[0][0][0], Value("2"));  // the later internal date first
  EXPECT_EQ(errors.sets[0][1][0], Value("1"));
  // Neither holder is preferred: both lose the UID, while 8 stays with message 3. With no UID held
  // twice, the list that follows is empty.
  EXPECT_EQ(Mail(u"prexchimapcor", {"5"}).status, 0);
  EXPECT_EQ(Query(u"SELECT mid, uid FROM tblmailmsgs ORDER BY mid"),
            (RowSet{{"1", std::nullopt}, {"2", std::nullopt}, {"3", "8"}}));
  EXPECT_TRUE(Mail(u"prgetexchimaperrs", {"5", "77"}).sets.at(0).empty());
}

TEST_F(LiveMailProcedures, IdentityLookUpsPreferPresentMessagesAndFindByCrcAndSizeWithoutADate) {
  AddMessage("10", "1", "<A@x>");
  AddMessage("11", "2", "<a@X>");
  AddMessage("12", "3", "<A@X>");
  AddMessage("13", "4", "<other@x>");
  // Message 11 stays present, while 10 and 12 vanish a day apart so that their order can be told.
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2026-01-02 00:00:00' WHERE mid = 10");
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2026-01-03 00:00:00' WHERE mid = 12");
  // The two numbers are the 100 and 200 that AddMessage stores, passed here in the opposite order.
  // Message 13 has the same numbers but another message id, so it must not be found.
  for (const auto& [name, arguments] :
       {std::pair{u"prfindimapmsgex", std::vector<Value>{"5", "<a@x>", "200", "100", std::nullopt}},
        std::pair{u"prfindimapmsg", std::vector<Value>{"5", "<a@x>", "200", "100"}}}) {
    const CallResult found = Mail(name, arguments);
    std::vector<std::string> mids;
    for (const Row& row : found.sets.at(0)) mids.push_back(*row.at(0));
    // The present message 11 comes first, then the vanished ones from the latest deldt back: 12 of
    // 3 January before 10 of 2 January. The ids match although their case differs.
    EXPECT_EQ(mids, (std::vector<std::string>{"11", "12", "10"})) << test_support::U8(name);
  }
  // The date alone finds a message whose size changed.
  const CallResult by_date = Mail(u"prfindimapmsgex", {"5", "<OTHER@x>", "1", "1", "2026-02-01 10:00:00"});
  ASSERT_EQ(by_date.sets.at(0).size(), 1U);
  EXPECT_EQ(by_date.sets[0][0].at(0), Value("13"));
}

}  // namespace
}  // namespace vantorel
