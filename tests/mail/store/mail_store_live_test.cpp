// The mail store on the test cluster: the folder rows through the
// mark-and-sweep of a sync pass, the message rows through every reading and
// writing operation, and the failures a session must survive.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "database/database.h"
#include "mail_store_live_fixture.h"

namespace vantorel {
namespace {

using mail_test::MailStoreLive;
using mail_test::StoreTestMessage;
using test_support::RowSet;

// The values give later checks something to recognise: a folder read that took its row from the
// table has uid_next 11, whatever the caller had put there before. The argument is the key under
// which the folder is stored and its messages are linked.
FolderState StoreLiveFolderState(std::uint64_t uid_validity) {
  FolderState state;
  state.uid_validity = uid_validity;
  state.uid_next = 11;
  state.messages = 10;
  state.highest_mod_seq = 900;
  state.recent = 2;
  state.unseen = 3;
  return state;
}

// Keeps the order of the records; a caller that doesn't test the order sorts the result itself.
std::vector<std::uint64_t> StoreLiveUids(const std::vector<ImapMessageRecord>& records) {
  std::vector<std::uint64_t> uids;
  uids.reserve(records.size());
  for (const ImapMessageRecord& record : records) uids.push_back(record.uid);
  return uids;
}

// A message whose deldt is NULL reads back with every part of the time 0, so true here means the
// row is live and false means it was removed.
bool StoreLiveIsZero(const SQL_TIMESTAMP_STRUCT& time) {
  return time.year == 0 && time.month == 0 && time.day == 0 && time.hour == 0 && time.minute == 0 && time.second == 0 &&
         time.fraction == 0;
}

// A pass marks the stored folders, reading a folder clears its mark, and what is still marked
// afterwards is gone from the server and gets deleted. Here both folders are marked, 77 is read,
// and 78 is left for the sweep.
TEST_F(MailStoreLive, FoldersGoThroughTheMarkAndSweepOfASyncPass) {
  const std::u16string archive = u"Archiv/\u017D\u00E1dosti";
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicodedb on" : "unicodedb off");
    host_.unicode_database = unicode;
    // Both rounds use the same folder keys and mids, so rows of the first round would upset the
    // counts of the second.
    Run(db_, u"DELETE FROM tblmailmsgs");
    Run(db_, u"DELETE FROM tblmailfolds");
    ASSERT_TRUE(session().DbAddFolder(u"INBOX", StoreLiveFolderState(77))) << HostLog();
    ASSERT_TRUE(session().DbAddFolder(archive, StoreLiveFolderState(78))) << HostLog();
    // Both messages have UID 1 and differ by folder, so a delete that matched on the UID without
    // the UIDVALIDITY would take the wrong one as well.
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(1, 78, 1)));
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(2, 77, 1)));

    ASSERT_TRUE(session().DbSignFolders());
    FolderState state;
    state.uid_validity = 77;
    std::u16string name;
    // The outputs start with values other than those expected, so a read that leaves found,
    // removed or name untouched fails the checks below.
    std::uint64_t changes = 5;
    bool found = false;
    bool removed = true;
    ASSERT_TRUE(session().DbGetFolder(state, name, changes, found, &removed)) << HostLog();
    EXPECT_TRUE(found);
    EXPECT_FALSE(removed);
    EXPECT_EQ(name, u"INBOX");
    // Reading the folder is what takes it out of the sweep: its sign is back to 0 and it has no
    // removal time.
    EXPECT_EQ(Query(u"SELECT sign, deldt FROM tblmailfolds WHERE uidval = 77"), (RowSet{{"0", std::nullopt}}));

    std::vector<StoredFolderEntry> signed_folders;
    ASSERT_TRUE(session().DbGetSignedFolders(signed_folders));
    // Of the two marked folders just 78 was not read since, so it is the one the sweep gets. Its
    // name holds characters outside ASCII and must come back unchanged under both database
    // settings.
    ASSERT_EQ(signed_folders.size(), 1U);
    EXPECT_EQ(signed_folders[0].uidval, 78);
    EXPECT_EQ(signed_folders[0].name, archive);

    ASSERT_TRUE(session().DbDeleteFolder(78));
    // One time for the folder and its messages; the other folder's message
    // stays live.
    EXPECT_EQ(Query(u"SELECT m.mid FROM tblmailfolds f JOIN tblmailmsgs m ON m.deldt = f.deldt AND m.uidval = "
                    u"f.uidval WHERE f.uidval = 78"),
              (RowSet{{"1"}}));
    // The live one is mid 2 in folder 77.
    EXPECT_EQ(Query(u"SELECT count(*) FROM tblmailmsgs WHERE deldt IS NULL"), (RowSet{{"1"}}));
    signed_folders.clear();
    // A removed folder no longer counts as marked, so a repeated sweep would find nothing to do.
    ASSERT_TRUE(session().DbGetSignedFolders(signed_folders));
    EXPECT_TRUE(signed_folders.empty());
  }
  // The log is not cleared between the rounds, so this covers the operations of both.
  EXPECT_TRUE(host_.log.lines.empty()) << HostLog();
}

// Reading a removed folder brings it back and says so once through removed; an unknown folder is
// no failure but answers found = false.
TEST_F(MailStoreLive, AFolderReadAnswersItsRowOrLeavesEverythingAsItWas) {
  ASSERT_TRUE(session().DbAddFolder(u"Sent", StoreLiveFolderState(78)));
  ASSERT_TRUE(session().DbDeleteFolder(78));

  struct Case {
    const char* what;
    std::uint64_t uid_validity;
    bool found;
    bool removed;
  };
  // The order of the cases matters. The second one reads folder 78 while it is removed and makes
  // it live, which is why the third finds the same folder with removed = false.
  for (const Case& row : {Case{"unknown folder", 99, false, false}, Case{"removed folder", 78, true, true},
                          Case{"read again", 78, true, false}}) {
    SCOPED_TRACE(row.what);
    FolderState state;
    state.uid_validity = row.uid_validity;
    state.uid_next = 4444;
    std::u16string name = u"before";
    std::uint64_t changes = 17;
    // Both flags start as the opposite of the expected answer, so the call has to write them in
    // each case, the unknown folder included.
    bool found = !row.found;
    bool removed = !row.removed;
    ASSERT_TRUE(session().DbGetFolder(state, name, changes, found, &removed)) << HostLog();
    EXPECT_EQ(found, row.found);
    EXPECT_EQ(removed, row.removed);
    if (row.found) {
      EXPECT_EQ(name, u"Sent");
      // 11 comes from StoreLiveFolderState and replaces the 4444 set above; changes goes from 17
      // to 0, the value of a folder that was added but not saved since.
      EXPECT_EQ(state.uid_next, 11U);
      EXPECT_EQ(changes, 0U);
    } else {
      EXPECT_EQ(name, u"before");
      EXPECT_EQ(state.uid_next, 4444U);
      EXPECT_EQ(changes, 17U);
    }
  }
  // The row itself is live again, not just reported so.
  EXPECT_EQ(Query(u"SELECT sign, deldt FROM tblmailfolds WHERE uidval = 78"), (RowSet{{"0", std::nullopt}}));

  // Renaming and saving round-trip, with a name of the full 256 characters.
  const std::u16string long_name(256, u'\u0159');
  // 78 names the row that was just made live. The last value, 123456789012345, needs more than 32
  // bits, so a narrower type on the way to the table or back would change it.
  FolderState saved = {41, 1, 78, 52, 7, 123456789012345};
  ASSERT_TRUE(session().DbSaveFolderName(78, long_name));
  ASSERT_TRUE(session().DbSaveFolder(saved, 9));
  FolderState read;
  read.uid_validity = 78;
  std::u16string name;
  std::uint64_t changes = 0;
  bool found = false;
  // A caller that doesn't care whether the folder had been removed may pass null for the last
  // argument.
  ASSERT_TRUE(session().DbGetFolder(read, name, changes, found, nullptr));
  EXPECT_EQ(name, long_name);
  EXPECT_EQ(changes, 9U);
  // uid_validity is left out because it is the key of the read, set by the test itself.
  EXPECT_EQ(std::tie(read.messages, read.recent, read.uid_next, read.unseen, read.highest_mod_seq),
            std::tie(saved.messages, saved.recent, saved.uid_next, saved.unseen, saved.highest_mod_seq));
}

// The folder gets UIDs out of order, one removed message and a neighbour folder, so the expected
// lists depend on sorting, on the removal time and on the UIDVALIDITY at once.
TEST_F(MailStoreLive, AFolderReadGivesItsLiveUidsInOrderWithTheirValues) {
  // The 42 is a leftover that a read of an empty folder must not clear, with or without the
  // values.
  std::vector<std::uint64_t> uids = {42};
  ASSERT_TRUE(session().DbGetMessages(uids, 77, nullptr)) << HostLog();
  EXPECT_EQ(uids, (std::vector<std::uint64_t>{42})) << "an empty folder leaves the list as it was";
  StoredMessageValues values;
  ASSERT_TRUE(session().DbGetMessages(uids, 77, &values));
  EXPECT_EQ(uids, (std::vector<std::uint64_t>{42}));
  EXPECT_TRUE(values.mid.empty());

  struct Added {
    std::int64_t mid;
    std::uint64_t uid;
    const char* flags;
    std::uint8_t answered;
  };
  // Sorted by UID the rows are 10, 20, 25 and 30, which puts their mids in the order 12, 13, 14,
  // 11; once UID 25 is deleted, 12, 13, 11 remain.
  for (const Added& added : {Added{11, 30, "\\Answered", 1}, Added{12, 10, "", 0}, Added{13, 20, "$Junk \\Seen", 0},
                             Added{14, 25, "gone", 0}}) {
    ImapMessageRecord record = StoreTestMessage(added.mid, 77, added.uid);
    // StoreTestMessage has already written "\Seen" here. Without the fill, a shorter text would
    // keep the old tail: "gone" would be stored as "gonen", and the empty text as "\Seen".
    std::fill(std::begin(record.flags), std::end(record.flags), '\0');
    std::copy_n(added.flags, std::char_traits<char>::length(added.flags), record.flags);
    record.answered = added.answered;
    ASSERT_TRUE(session().DbAddMessage(record)) << HostLog();
  }
  ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(15, 78, 5)));  // another folder
  // This is mid 14, the row with the flags text "gone", so neither may show up in the lists below.
  ASSERT_TRUE(session().DbDeleteMessage(77, 25));
  // The record carries nothing but the mid, so that alone must find the row. The mark shows later
  // as procsd 1 at index 1, the place of UID 20.
  ASSERT_TRUE(session().DbMarkMessageDelivered([] {
    ImapMessageRecord record{};
    record.mid = 13;
    return record;
  }()));

  ASSERT_TRUE(session().DbGetMessages(uids, 77, nullptr));
  // The list still held 42 before the call: a folder with messages replaces the old content, where
  // an empty one left it alone.
  EXPECT_EQ(uids, (std::vector<std::uint64_t>{10, 20, 30}));
  uids.clear();
  ASSERT_TRUE(session().DbGetMessages(uids, 77, &values)) << HostLog();
  EXPECT_EQ(uids, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(values.mid, (std::vector<std::int64_t>{12, 13, 11}));
  EXPECT_EQ(values.answered, (std::vector<std::uint8_t>{0, 0, 1}));
  // The seen values are 1 even where the flags text is empty, since they come from the record's
  // own field and not from the text.
  EXPECT_EQ(values.seen, (std::vector<std::uint8_t>{1, 1, 1}));
  EXPECT_EQ(values.procsd, (std::vector<std::uint8_t>{0, 1, 0}));
  ASSERT_EQ(values.flags.size(), 3U);
  EXPECT_STREQ(values.flags[0].data(), "");
  EXPECT_STREQ(values.flags[1].data(), "$Junk \\Seen");
  EXPECT_STREQ(values.flags[2].data(), "\\Answered");

  // The folder's own forms take its stored UIDVALIDITY.
  ImapFolder folder(&session(), "INBOX", "");
  // The folder object never read its row here, so the key is set by hand; DbGetMessages without a
  // UIDVALIDITY then reads folder 77 through the session.
  folder.stored_state().uid_validity = 77;
  std::vector<std::uint64_t> own;
  ASSERT_TRUE(folder.DbGetMessages(own, nullptr));
  EXPECT_EQ(own, (std::vector<std::uint64_t>{10, 20, 30}));
}

// mid and UID are equal for each row. UID 4 is left out so that the last lookup has something to
// miss, and UID 2 is removed so that live and removed rows can be told apart.
TEST_F(MailStoreLive, LookUpsByUidRangeAndIdentityAnswerTheRowsTheyShould) {
  for (const std::uint64_t uid : {1, 2, 3, 5}) {
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(static_cast<std::int64_t>(uid), 77, uid))) << HostLog();
  }
  ASSERT_TRUE(session().DbDeleteMessage(77, 2));

  struct Range {
    std::int64_t lowest;
    std::int64_t highest;
    std::vector<std::uint64_t> uids;
  };
  // The pair -1, -1 gives the live rows, and 0, 0 gives all rows with the removed ones. Otherwise
  // both bounds are inclusive and removed rows count too, so 2..3 gives 2 and 3. In 3..0 the 0 is
  // a real upper bound, and nothing matches.
  for (const Range& range : {Range{-1, -1, {1, 3, 5}}, Range{0, 0, {1, 2, 3, 5}}, Range{2, 3, {2, 3}},
                             Range{0, 3, {1, 2, 3}}, Range{3, 0, {}}}) {
    SCOPED_TRACE(std::to_string(range.lowest) + ".." + std::to_string(range.highest));
    std::vector<ImapMessageRecord> records;
    ASSERT_TRUE(session().DbFindMessages(77, records, range.lowest, range.highest)) << HostLog();
    std::vector<std::uint64_t> uids = StoreLiveUids(records);
    std::sort(uids.begin(), uids.end());
    EXPECT_EQ(uids, range.uids);
    for (const ImapMessageRecord& record : records) {
      EXPECT_EQ(record.uidval, 77U);
      EXPECT_STREQ(record.msgid, "m@example.test");
      // Only UID 2 was deleted, so it is the one record that may carry a removal time.
      EXPECT_EQ(StoreLiveIsZero(record.deldt), record.uid != 2);
    }
  }

  // Undelete by UID shows the old removal time and leaves the row live.
  ImapMessageRecord probe{};
  probe.uidval = 77;
  probe.uid = 2;
  bool found = false;
  // With false as the last argument the lookup just reports: the row is found with its removal
  // time, and the count below shows it is still removed.
  ASSERT_TRUE(session().DbFindMessageUid(probe, found, false));
  EXPECT_TRUE(found);
  EXPECT_FALSE(StoreLiveIsZero(probe.deldt));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblmailmsgs WHERE uid = 2 AND deldt IS NULL"), (RowSet{{"0"}}));
  // Starting from an empty record makes sure that the mid and the removal time checked below come
  // from this second call.
  probe = {};
  probe.uidval = 77;
  probe.uid = 2;
  ASSERT_TRUE(session().DbFindMessageUid(probe, found, true));
  EXPECT_TRUE(found);
  EXPECT_EQ(probe.mid, 2);
  EXPECT_FALSE(StoreLiveIsZero(probe.deldt));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblmailmsgs WHERE uid = 2 AND deldt IS NULL"), (RowSet{{"1"}}));
  // The probe still holds mid 2 from the call before, but the lookup goes by UID and finds
  // nothing. That is a successful call, so it must turn found from true to false.
  probe.uid = 4;
  found = true;
  ASSERT_TRUE(session().DbFindMessageUid(probe, found, true));
  EXPECT_FALSE(found);
}

// Checks the order a caller relies on when it takes the first match: live rows, then removed rows
// with the most recent removal first.
TEST_F(MailStoreLive, LiveMatchesComeFirstThenTheLatestRemoved) {
  // Three copies of one message and, for the lookup by date, one whose
  // checksum differs but whose internal date matches.
  for (const std::int64_t mid : {1, 2, 3}) {
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(mid, 77, static_cast<std::uint64_t>(mid)))) << HostLog();
  }
  ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(4, 78, 9, "m@example.test", 999, 100)));
  // Differs from the probe in the message id alone, so it must be missing from both results, even
  // from the one by date.
  ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(5, 78, 10, "other@example.test")));
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2026-01-01 10:00:00' WHERE mid = 1");
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2026-01-02 10:00:00' WHERE mid = 3");
  // Leaves a live row without a UID, which a lookup by message id must still find.
  Run(db_, u"UPDATE tblmailmsgs SET uid = NULL WHERE mid = 2");

  struct Case {
    bool exchange;
    std::vector<std::int64_t> mids;
  };
  // By checksum and size the matches are 2 (live), then 3 (removed on 2 January) and 1 (1
  // January). With the date as well, mid 4 joins the live ones despite its checksum of 999.
  for (const Case& row : {Case{false, {2, 3, 1}}, Case{true, {2, 4, 3, 1}}}) {
    SCOPED_TRACE(row.exchange ? "by date as well" : "by checksum and size");
    session().SetCapability(ImapCapability::kExchange, row.exchange);
    // mid, UIDVALIDITY and UID are 0 because the match doesn't use them; mid 4 is found although
    // it lies in folder 78.
    const ImapMessageRecord probe = StoreTestMessage(0, 0, 0);
    std::vector<ImapMessageRecord> records;
    ASSERT_TRUE(session().DbFindMessage(records, probe)) << HostLog();
    std::vector<std::int64_t> mids;
    for (const ImapMessageRecord& record : records) {
      mids.push_back(record.mid);
      EXPECT_STREQ(record.msgid, "m@example.test");
    }
    // Live rows come in no fixed order among themselves.
    std::sort(mids.begin(), mids.end() - 2);
    // The sort left out the last two entries, so this still tests that 3 comes before 1 as
    // returned.
    EXPECT_EQ(mids, row.mids);
    const auto without_uid =
        std::find_if(records.begin(), records.end(), [](const ImapMessageRecord& record) { return record.mid == 2; });
    ASSERT_NE(without_uid, records.end());
    EXPECT_EQ(without_uid->uid, 0U) << "a NULL UID reads 0";
    EXPECT_TRUE(StoreLiveIsZero(without_uid->deldt));
  }
}

TEST_F(MailStoreLive, WritesSetRemovalTimesAndMakeRowsLive) {
  for (const std::uint64_t uid : {1, 2, 3}) {
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(static_cast<std::int64_t>(uid), 77, uid)));
  }
  // The year 2020 serves as a marker: any time the store writes itself is later than 2021, so one
  // comparison tells a kept time from a new one.
  Run(db_, u"UPDATE tblmailmsgs SET deldt = '2020-01-01 00:00:00' WHERE uid = 1");
  // A range delete covers 1 and 2, passes over 3, and keeps the time of a row that was removed
  // already, so row 1 still has its 2020 date.
  ASSERT_TRUE(session().DbDeleteMessages(77, 1, 2));
  EXPECT_EQ(Query(u"SELECT uid, deldt < '2021-01-01' FROM tblmailmsgs WHERE deldt IS NOT NULL ORDER BY uid"),
            (RowSet{{"1", "1"}, {"2", "0"}}));
  // The delete of a single message does the opposite and overwrites the old time, so no 2020 date
  // is left.
  ASSERT_TRUE(session().DbDeleteMessage(77, 1));
  EXPECT_EQ(Query(u"SELECT count(*) FROM tblmailmsgs WHERE deldt < '2021-01-01'"), (RowSet{{"0"}}));

  ImapMessageRecord saved = StoreTestMessage(1, 77, 1);
  saved.flagged = 1;
  saved.xmlerr = 1;
  // Nine characters are the eight of "\Flagged" and its terminator, which together cover the
  // shorter "\Seen" already there.
  std::copy_n("\\Flagged", 9, saved.flags);
  ASSERT_TRUE(session().DbSaveMessage(saved));
  ImapMessageRecord moved = StoreTestMessage(2, 78, 40, "m@example.test", 7, 8);
  ASSERT_TRUE(session().DbChangeMessageFolder(moved));
  // Both rows were removed and are live again, one through the save and one through the move. The
  // save also leaves procsd at 1, which nothing in the test set, while the moved row has 0 and
  // takes the new folder, UID, checksum and size.
  EXPECT_EQ(Query(u"SELECT mid, uidval, uid, crc, size, flagged, xmlerr, procsd, flags, deldt IS NULL FROM "
                  u"tblmailmsgs WHERE mid IN (1, 2) ORDER BY mid"),
            (RowSet{{"1", "77", "1", "200", "100", "1", "1", "1", "\\Flagged", "1"},
                    {"2", "78", "40", "7", "8", "0", "0", "0", "\\Seen", "1"}}));
}

TEST_F(MailStoreLive, AMessageIdOf512CharactersIsStoredWhole) {
  // Six marked characters at each end, at 0 and at 506, make a cut or a shift visible in the
  // comparison, which 512 equal characters would hide.
  std::string msgid(512, 'x');
  msgid.replace(0, 6, "start-");
  msgid.replace(506, 6, "-end@x");
  for (const bool unicode : {true, false}) {
    SCOPED_TRACE(unicode ? "unicodedb on" : "unicodedb off");
    host_.unicode_database = unicode;
    Run(db_, u"DELETE FROM tblmailmsgs");
    ASSERT_TRUE(session().DbAddMessage(StoreTestMessage(1, 77, 1, msgid))) << HostLog();
    EXPECT_EQ(Query(u"SELECT length(msgid) FROM tblmailmsgs"), (RowSet{{"512"}}));
    std::vector<ImapMessageRecord> records;
    // The id is a search parameter here, so a value shortened on its way to the server would find
    // no row.
    ASSERT_TRUE(session().DbFindMessage(records, StoreTestMessage(0, 0, 0, msgid)));
    ASSERT_EQ(records.size(), 1U);
    records.clear();
    ASSERT_TRUE(session().DbFindMessages(77, records, 0, 0));
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(std::string(records[0].msgid), msgid);
  }
}

TEST_F(MailStoreLive, AProcedureAnsweringNonZeroFailsAndTheNextOperationSucceeds) {
  // Replaces the procedure by one that runs without an SQL error but answers 3, so the failure can
  // be seen in the return value alone.
  Run(db_,
      u"CREATE OR REPLACE PROCEDURE prsaveimapfld(INOUT return_status integer, IN profile bigint, IN uidval bigint, "
      u"IN uidnext bigint, IN exist bigint, IN highmodseq bigint, IN recent bigint, IN unseen bigint, IN changes "
      u"bigint) LANGUAGE plpgsql AS $$ BEGIN return_status := 3; END $$");
  for (const bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "with a session log" : "without a session log");
    host_.log.lines.clear();
    session().SetLog(logged ? &host_.log : nullptr);
    EXPECT_FALSE(session().DbSaveFolder(StoreLiveFolderState(77), 1));
    // The failed call must not leave the connection or its statement in a state that blocks the
    // next operations.
    EXPECT_TRUE(session().DbSignFolders()) << HostLog();
    // The folder added in the first round is still there, so the second round uses another key.
    EXPECT_TRUE(session().DbAddFolder(u"INBOX", StoreLiveFolderState(logged ? 77 : 78))) << HostLog();
    // Exactly one line comes from the failed save, and none from the two calls that followed;
    // without a log nothing is written.
    EXPECT_EQ(host_.log.lines, logged ? std::vector<std::string>{"1021235 {? = call prsaveimapfld(?,?,?,?,?,?,?,?)}"}
                                      : std::vector<std::string>{});
  }
}

TEST_F(MailStoreLive, AnEndedConnectionIsReplacedByTheNextOperation) {
  ASSERT_TRUE(session().DbSignFolders()) << HostLog();
  const Database* first = session().StoreConnection();
  ASSERT_NE(first, nullptr);
  // Run on the test's own connection, which it spares, this ends every other one to the scratch
  // database, the session's among them.
  Run(db_,
      u"SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
      u"pg_backend_pid()");
  // The first call finds the connection gone and marks it so; the next one
  // opens a new connection.
  EXPECT_FALSE(session().DbSignFolders());
  EXPECT_FALSE(host_.log.lines.empty());
  std::vector<StoredFolderEntry> folders;
  // Succeeds without any reconnect call from the test, so the operation itself must have opened
  // the new connection.
  EXPECT_TRUE(session().DbGetSignedFolders(folders)) << HostLog();
  EXPECT_TRUE(session().DbSignFolders()) << HostLog();
}

TEST_F(MailStoreLive, ARefusedPasswordFailsWithTheServersDiagnosticsInTheSessionLog) {
  const std::u16string wrong = u"not-the-password";
  // Replaces the good login of the fixture before the first store operation, which is the one that
  // connects.
  host_.params.Set(dsn_.c_str(), nullptr, user_.c_str(), wrong.c_str());
  for (const bool logged : {true, false}) {
    SCOPED_TRACE(logged ? "with a session log" : "without a session log");
    host_.log.lines.clear();
    session().SetLog(logged ? &host_.log : nullptr);
    EXPECT_FALSE(session().DbSignFolders());
    // A failed login leaves no connection object behind, so the second round tries to connect
    // afresh.
    EXPECT_EQ(session().StoreConnection(), nullptr);
    if (logged) {
      EXPECT_NE(HostLog().find("password authentication failed"), std::string::npos) << HostLog();
      // The server's message may go to the log, but the password that was tried must not.
      EXPECT_EQ(HostLog().find(NSquemot::ToUtf8(wrong)), std::string::npos);
    } else {
      EXPECT_TRUE(host_.log.lines.empty()) << HostLog();
    }
  }
}

}  // namespace
}  // namespace vantorel
