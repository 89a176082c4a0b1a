// The profile read through the scripted driver: both blocks column-wise with
// their NULL defaults, each profile's folder rows, and the counts or row
// statuses that fail the read, on the canonical definitions' widths.
#include "mail/service/mail_profile_read.h"

#include <gtest/gtest.h>
#include <sqlext.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canonical/canonical_folder.h"
#include "database/database.h"
#include "fake_odbc_driver.h"
#include "mail_test_host.h"

namespace vantorel {
namespace {

using test_support::FakeOdbcDriver;
using test_support::FakeResponse;
using test_support::FakeResultSet;
using Cell = std::optional<std::u16string>;

// Runs ReadMailProfiles against a scripted ODBC driver and checks the values, the defaults for
// NULL and the ways a read fails. A full answer has four result sets in a fixed order: profile
// count, profile rows, folder row count, folder rows. The fixture swaps two functions in its own
// copy of the driver's table, so a test can turn a fetched row into an error. Those wrappers share
// the file-level variables below, which outlive each test. The array gives the order of the cells
// in a scripted profile row.
constexpr const char16_t* kProfileColumns[] = {
    u"pdk",         u"hdr_prfnm",     u"smtp_srvr",     u"smtp_port",     u"smtp_sgnn",    u"smtp_usrid",
    u"smtp_pssw",   u"fdk1",          u"smtp_scp",      u"hdr_sndnm",     u"hdr_frmadd",   u"imap_srvr",
    u"imap_port",   u"imap_sgnn",     u"imap_usrid",    u"imap_pssw",     u"fdk2",         u"imap_scp",
    u"hdr_mlusr",   u"mthd_new",      u"mthd_chng",     u"mthd_dlt",      u"fldr_ngtlst",  u"imap_mxnmoflg",
    u"imap_mlinpr", u"sntstt_psscnt", u"sntstt_pssfll", u"sntstt_pssatt", u"sntstt_avdfl", u"imap_grnl",
    u"imap_avdund"};

// A profile row with the named columns given and every other one NULL.
std::vector<Cell> ProfileRow(const std::map<std::u16string, std::u16string>& values) {
  std::vector<Cell> row;
  for (const char16_t* column : kProfileColumns) {
    // The loop follows the columns, not the given values, so each row has 31 cells in column
    // order. A key that names no column is ignored.
    const auto found = values.find(column);
    row.push_back(found == values.end() ? Cell() : Cell(found->second));
  }
  return row;
}

std::vector<Cell> FolderRowOf(const char16_t* tdk, const char16_t* name, const char16_t* placeholder,
                              const char16_t* flags) {
  std::vector<Cell> row = {Cell(tdk), Cell(name), Cell(placeholder)};
  // The flags text must hold at least five characters, one per bit column with the lowest bit
  // first: 10000 is read back as 0x01, and 00011 as 0x08 + 0x10 = 0x18.
  for (int bit = 0; bit < 5; ++bit) row.emplace_back(std::u16string(1, flags[bit]));
  return row;
}

FakeResultSet Count(const char16_t* count) { return FakeResultSet{1, {{Cell(count)}}}; }

// When set, the second row of every block fetch of two rows or more
// reports SQL_ROW_ERROR.
std::atomic<bool> second_row_fails{false};
// SQLFetchScroll is not passed the status array or the block size. Both are set earlier as
// statement attributes, so they are noted there for the fetch wrapper to use.
std::atomic<SQLUSMALLINT*> row_statuses{nullptr};
std::atomic<SQLULEN> rowset_size{1};
SQLRETURN (*driver_set_stmt_attr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
SQLRETURN (*driver_fetch_scroll)(SQLHSTMT, SQLSMALLINT, SQLLEN) = nullptr;

SQLRETURN WatchedSetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  if (attribute == SQL_ATTR_ROW_STATUS_PTR) row_statuses = static_cast<SQLUSMALLINT*>(value);
  // ODBC passes integer attributes in the pointer argument itself, so this value is converted and
  // not dereferenced.
  if (attribute == SQL_ATTR_ROW_ARRAY_SIZE) rowset_size = reinterpret_cast<SQLULEN>(value);
  return driver_set_stmt_attr(statement, attribute, value, length);
}

SQLRETURN FailingFetchScroll(SQLHSTMT statement, SQLSMALLINT orientation, SQLLEN offset) {
  // The real fetch goes first because it fills the status array, and a status changed before it
  // could be overwritten.
  const SQLRETURN code = driver_fetch_scroll(statement, orientation, offset);
  SQLUSMALLINT* statuses = row_statuses.load();
  // A block of one row has no second status, so the size check keeps the write inside the array.
  // It also lets single-row blocks through unharmed while the switch is on.
  if (second_row_fails.load() && rowset_size.load() > 1 && statuses != nullptr && SQL_SUCCEEDED(code)) {
    statuses[1] = SQL_ROW_ERROR;
  }
  return code;
}

class MailProfileReadTest : public ::testing::Test {
 protected:
  MailProfileReadTest() {
    // Each original is saved before its entry is replaced, since the wrapper calls it. Saving
    // after the swap would make the wrapper call itself without end.
    driver_set_stmt_attr = api_.SetStmtAttrW;
    api_.SetStmtAttrW = WatchedSetStmtAttr;
    driver_fetch_scroll = api_.FetchScroll;
    api_.FetchScroll = FailingFetchScroll;
    // The switch is a file-level variable and may still be on from an earlier test, so each
    // fixture starts by turning it off.
    second_row_fails = false;
  }

  void SetUp() override {
    ASSERT_TRUE(definitions_.Load());
    ASSERT_TRUE(definitions_.context().ValidateDocumentTypes(definitions_.log()));
    connection_ = std::make_unique<Database>(OdbcEnvironment{&api_, driver_.environment().handle});
    ASSERT_TRUE(connection_->Connect(params_, u"vantorel"));
    const std::lock_guard<std::mutex> hold(driver_.mutex);
    // Statements run while connecting are dropped here, so the list shows only what the test
    // itself causes. The last test relies on this when it expects the list to be empty.
    driver_.executed.clear();
  }

  void Answer(std::vector<FakeResultSet> sets) {
    driver_.responses[u"{call prgetprofiles}"] = FakeResponse{.sets = std::move(sets)};
  }

  std::string Executed() {
    const std::lock_guard<std::mutex> hold(driver_.mutex);
    std::string text;
    for (const auto& sql : driver_.executed) text += NSquemot::ToUtf8(sql) + "\n";
    return text;
  }

  bool Read(MailProfileSet& set) { return ReadMailProfiles(*connection_, &log_, definitions_.context(), set); }

  // The order of these members matters: api_ is copied from driver_, so driver_ must come first.
  // The connection is given the address of api_ and, being declared later, is destroyed before it.
  FakeOdbcDriver driver_;
  OdbcApi api_ = *driver_.environment().api;
  DbConnectParams params_{0, u"mssql"};
  test_support::CanonicalLoad definitions_;
  std::unique_ptr<Database> connection_;
  mail_test::KeptLinesLog log_;
};

TEST_F(MailProfileReadTest, ProfilesTakeTheirOwnFolderRowsAndNullsTheirDefaults) {
  // The first cell of a folder row is the pdk of its profile: two rows belong to 4, none to 7 and
  // one to 9.
  Answer({Count(u"3"),
          FakeResultSet{31,
                        {ProfileRow({{u"pdk", u"4"},
                                     {u"hdr_prfnm", u"Pošta"},
                                     {u"smtp_srvr", u"smtp.example.test"},
                                     {u"smtp_port", u"587"},
                                     {u"smtp_pssw", u"secret"},
                                     {u"smtp_scp", u"mail.send"},
                                     {u"imap_mxnmoflg", u"1"},
                                     {u"imap_grnl", u"25"},
                                     {u"sntstt_pssfll", u"1"},
                                     {u"imap_avdund", u"1"}}),
                         ProfileRow({{u"pdk", u"7"}}), ProfileRow({{u"pdk", u"9"}, {u"hdr_mlusr", u"12"}})}},
          Count(u"3"),
          FakeResultSet{8,
                        {FolderRowOf(u"4", u"INBOX", u"", u"10000"), FolderRowOf(u"4", u"Archive", u"arch", u"00011"),
                         FolderRowOf(u"9", u"Sent", u"sent", u"01000")}}});
  MailProfileSet set;
  ASSERT_TRUE(Read(set)) << ::testing::PrintToString(log_.lines) << Executed();
  ASSERT_EQ(set.size(), 3U);

  const MailProfileRow& first = set.profile(0);
  EXPECT_EQ(first.pdk, 4);
  EXPECT_EQ(first.hdr_prfnm, u"Pošta");
  EXPECT_EQ(first.smtp_srvr, u"smtp.example.test");
  EXPECT_EQ(first.smtp_port, 587);
  EXPECT_EQ(first.smtp_pssw, u"secret");
  EXPECT_EQ(first.smtp_scp, "mail.send");
  EXPECT_EQ(first.imap_mxnmoflg, 1);
  EXPECT_EQ(first.imap_grnl, 25);
  EXPECT_TRUE(first.sntstt_pssfll);
  EXPECT_FALSE(first.sntstt_psscnt);
  EXPECT_TRUE(first.imap_avdund);
  // FoldersOf takes the profile's position in the set, not its pdk.
  ASSERT_EQ(set.FoldersOf(0).size(), 2U);
  EXPECT_EQ(set.FoldersOf(0)[0].fldr, u"INBOX");
  EXPECT_EQ(set.FoldersOf(0)[0].flags, 0x01);
  EXPECT_EQ(set.FoldersOf(0)[1].mpptp, u"arch");
  EXPECT_EQ(set.FoldersOf(0)[1].flags, 0x18);

  // Every column NULL but the key: the defaults.
  const MailProfileRow& bare = set.profile(1);
  EXPECT_EQ(bare.pdk, 7);
  EXPECT_TRUE(bare.hdr_prfnm.empty());
  EXPECT_TRUE(bare.smtp_scp.empty());
  EXPECT_EQ(bare.smtp_port, 0);
  EXPECT_EQ(bare.imap_mxnmoflg, 0);
  // A NULL here becomes 100, unlike the port and imap_mxnmoflg above, which become 0.
  EXPECT_EQ(bare.imap_grnl, 100);
  EXPECT_FALSE(bare.fldr_ngtlst);
  EXPECT_TRUE(set.FoldersOf(1).empty());

  // The profile after one without rows still gets its own.
  EXPECT_EQ(set.profile(2).hdr_mlusr, 12);
  ASSERT_EQ(set.FoldersOf(2).size(), 1U);
  EXPECT_EQ(set.FoldersOf(2)[0].fldr, u"Sent");
  EXPECT_EQ(set.FoldersOf(2)[0].flags, 0x02);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(MailProfileReadTest, CountsAndRowsThatDoNotAgreeFailTheRead) {
  const FakeResultSet two_profiles{31, {ProfileRow({{u"pdk", u"1"}}), ProfileRow({{u"pdk", u"2"}})}};
  const FakeResultSet one_folder{8, {FolderRowOf(u"1", u"INBOX", u"", u"00000")}};
  const FakeResultSet two_folders{
      8, {FolderRowOf(u"1", u"INBOX", u"", u"00000"), FolderRowOf(u"2", u"INBOX", u"", u"00000")}};
  struct Case {
    const char* name;
    std::vector<FakeResultSet> sets;
    bool second_row_fails;
    // A logged line is the message id and its text, here the number of usable rows. Two rows
    // against a count of 3 give 2, and two rows with the second one failed give 1.
    std::vector<std::string> logged;
  };
  // The failed folder row is paired with a single profile, so the switch spares the profile block
  // and the error falls on the folder rows.
  const Case cases[] = {
      {"fewer profiles than counted", {Count(u"3"), two_profiles, Count(u"0")}, false, {"1021202 2"}},
      {"fewer folder rows than counted", {Count(u"2"), two_profiles, Count(u"2"), one_folder}, false, {"1021203 1"}},
      {"a failed profile row", {Count(u"2"), two_profiles, Count(u"0")}, true, {"1021202 1"}},
      {"a failed folder row",
       {Count(u"1"), FakeResultSet{31, {ProfileRow({{u"pdk", u"1"}})}}, Count(u"2"), two_folders},
       true,
       {"1021203 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.lines.clear();
    Answer(c.sets);
    // This sets the file-level switch that the fetch wrapper reads, so it has to happen before
    // Read.
    second_row_fails = c.second_row_fails;
    MailProfileSet set;
    EXPECT_FALSE(Read(set));
    // A failed read leaves the set empty, even when the profiles arrived in full and only the
    // folder rows fell short.
    EXPECT_EQ(set.size(), 0U);
    EXPECT_EQ(log_.lines, c.logged);
  }
}

TEST_F(MailProfileReadTest, NoLiveProfileReadsNoFurther) {
  Answer({Count(u"0")});
  MailProfileSet set;
  // A count of zero is a success with an empty set. Only the count is scripted, as neither the
  // profile rows nor the folder sets are needed.
  EXPECT_TRUE(Read(set));
  EXPECT_EQ(set.size(), 0U);
  EXPECT_TRUE(log_.lines.empty());
}

TEST_F(MailProfileReadTest, DefinitionsWithoutTheProfileTableCallNothing) {
  // Load is not called on this one, so its context lacks the profile table. The read must fail
  // before it runs a statement.
  test_support::CanonicalLoad empty;
  MailProfileSet set;
  EXPECT_FALSE(ReadMailProfiles(*connection_, &log_, empty.context(), set));
  const std::lock_guard<std::mutex> hold(driver_.mutex);
  EXPECT_TRUE(driver_.executed.empty());
}

}  // namespace
}  // namespace vantorel
