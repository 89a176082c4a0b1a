// The version list through the scripted driver on SQL Server: the history
// procedure's rows become the <history-list> text byte for byte, the role's
// right and admin filter decide what a caller sees, the list is read once,
// and a version a save files shows in the next list.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "arrays/array_model.h"
#include "definitions/document_procedures/document_routines.h"
#include "definitions/rights/rights_bitmap.h"
#include "documents/document.h"
#include "documents/document_cache.h"
#include "documents/document_loader.h"
#include "documents/history/history_stamp.h"
#include "foundation/buffer/buffer.h"
#include "history_list_loader.h"
#include "local_time_zone.h"
#include "scripted_database_test.h"
#include "scripted_row_filter.h"

namespace vantorel {
namespace {

using test_support::FakeResultSet;

// Must match the text of the call exactly, since the driver looks up both its scripted rows and
// its run counter by it.
constexpr char16_t kHistoryCall[] = u"{call ph_orders(?)}";

// One row of the history procedure; absent cells are NULL.
std::vector<std::optional<std::u16string>> HistoryRow(const std::map<std::u16string, std::u16string>& cells) {
  // Cells are placed by walking the routine's own columns, so callers may name them in any order.
  // A name that isn't a column is passed over silently, and a misspelt one shows up as a NULL in
  // the row.
  std::vector<std::optional<std::u16string>> row;
  const RoutineDescriptor routine = HistoryListRoutine(u"orders");
  for (const ResultColumn& column : routine.result_sets.front().columns) {
    const auto found = cells.find(column.name);
    row.push_back(found != cells.end() ? std::optional<std::u16string>(found->second) : std::nullopt);
  }
  return row;
}

class HistoryListSqlServer : public test_support::ScriptedDatabaseTest {
 protected:
  HistoryListSqlServer() : loader_(db_) {
    model_.test.context().set_role_count(2);
    DocumentType& type = model_.root->document_type();
    type.rights.Reset(2);
    // Rights are indexed from zero and roles numbered from one, so setting index 0 gives the right
    // to role 1.
    type.rights.Set(0, kRightHistoryView);  // role 1 sees history, role 2 does not
    cache_ = std::make_unique<DocumentCache>(type);
    cache_->set_loader(&loader_);
  }

  void Script(std::vector<std::vector<std::optional<std::u16string>>> rows) {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    // The ten is the number of columns in a row built by HistoryRow and has to change together
    // with the routine's result set. Earlier rows for this call are replaced.
    driver_.responses[kHistoryCall].sets = {FakeResultSet{10, std::move(rows)}};
  }
  size_t HistoryRuns() {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    // Looking up a call that hasn't run yet adds a zero entry, so the count is valid before the
    // first list too.
    return driver_.runs[kHistoryCall];
  }

  // The list as `role` gets it; nullopt when the call failed.
  std::optional<std::string> List(std::int64_t dkey, std::uint16_t role, KeyRowFilter* filter = nullptr) {
    NSquemot::Buffer buffer;
    if (!cache_->AppendHistoryList(&log_, buffer, nullptr, dkey, filter, role)) return std::nullopt;
    std::string text;
    buffer.MoveToStdString(text);
    return text;
  }

  // Fixes the local time used in the expected texts: one hour ahead of UTC in winter and two in
  // summer.
  NSquemot::LocalTimeZone zone_{"Europe/Prague"};
  test_support::ArrayModel model_;
  test_support::HistoryListLoader loader_;
  std::unique_ptr<DocumentCache> cache_;
};

TEST_F(HistoryListSqlServer, RowsBecomeTheListText) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::optional<std::u16string>>> rows;
    std::string expected;
  };
  // The rows arrive as 12, 11, 13 and are listed by ascending id. Absent and zero differ: version
  // 11 has option B stored as 0 and shows "false", while version 12 has it NULL and shows no
  // attribute. A label that already holds "&amp;" is escaped once more to "&amp;amp;", so a reader
  // gets back the stored text.
  const Case cases[] = {
      {"no history", {}, "<history-list></history-list>"},
      {"three versions in ascending id: every option, none, some",
       {HistoryRow(
            {{u"__histid__", u"12"}, {u"userid", u"3"}, {u"__histdt__", u"2026-07-01 10:15:30"}, {u"version", u"2.1"}}),
        HistoryRow({{u"__histid__", u"11"},
                    {u"userid", u"5"},
                    {u"__histdt__", u"2026-01-10 08:00:05"},
                    {u"version", u"2.0"},
                    {u"label", u"first"},
                    {u"date", u"2025-12-31 23:59:58"},
                    {u"optiona", u"1"},
                    {u"optionb", u"0"},
                    {u"numkey", u"77"},
                    {u"impersonate", u"9"}}),
        HistoryRow({{u"__histid__", u"13"},
                    {u"userid", u"3"},
                    {u"__histdt__", u"2026-07-02 00:00:00"},
                    {u"version", u"2.1"},
                    {u"optionb", u"1"}})},
       "<history-list>"
       "<orders dkey=\"7\" id=\"11\" date=\"2026-01-10\" time=\"09:00:05\" author=\"5\" impersonate=\"9\" "
       "version=\"2.0\" hist-label=\"first\" hist-date=\"2025-12-31\" hist-time=\"23:59:58\" hist-optionA=\"true\" "
       "hist-optionB=\"false\" hist-key=\"77\"/>"
       "<orders dkey=\"7\" id=\"12\" date=\"2026-07-01\" time=\"12:15:30\" author=\"3\" version=\"2.1\"/>"
       "<orders dkey=\"7\" id=\"13\" date=\"2026-07-02\" time=\"02:00:00\" author=\"3\" version=\"2.1\" "
       "hist-optionB=\"true\"/>"
       "</history-list>"},
      {"a label and a version text holding markup are escaped",
       {HistoryRow({{u"__histid__", u"1"},
                    {u"userid", u"2"},
                    {u"__histdt__", u"2026-05-05 05:05:05"},
                    {u"version", u"a\"b"},
                    {u"label", u"<x a=\"1\">&amp;"}})},
       "<history-list><orders dkey=\"7\" id=\"1\" date=\"2026-05-05\" time=\"07:05:05\" author=\"2\" "
       "version=\"a&quot;b\" hist-label=\"&lt;x a=&quot;1&quot;&gt;&amp;amp;\"/></history-list>"},
      {"just before and just after the change to summer time",
       {HistoryRow({{u"__histid__", u"1"}, {u"userid", u"2"}, {u"__histdt__", u"2026-03-29 00:59:59"}}),
        HistoryRow({{u"__histid__", u"2"}, {u"userid", u"2"}, {u"__histdt__", u"2026-03-29 01:00:00"}})},
       "<history-list>"
       "<orders dkey=\"7\" id=\"1\" date=\"2026-03-29\" time=\"01:59:59\" author=\"2\" version=\"\"/>"
       "<orders dkey=\"7\" id=\"2\" date=\"2026-03-29\" time=\"03:00:00\" author=\"2\" version=\"\"/>"
       "</history-list>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use document 7, so the cache is cleared after the new rows are in place. Otherwise
    // the first case's empty list would be returned for every later one.
    Script(c.rows);
    (void)cache_->Clear();
    EXPECT_EQ(List(7, 1), c.expected) << test_support::Joined(log_);
  }
}

TEST_F(HistoryListSqlServer, TheRoleAndTheAdminFilterDecideWhatIsShown) {
  // Scripted once for the whole test. The cache isn't cleared between the cases, so they all work
  // on the same list.
  Script({HistoryRow({{u"__histid__", u"1"}, {u"userid", u"2"}, {u"__histdt__", u"2026-05-05 05:05:05"}})});
  const std::string full =
      "<history-list><orders dkey=\"7\" id=\"1\" date=\"2026-05-05\" time=\"07:05:05\" author=\"2\" "
      "version=\"\"/></history-list>";
  struct Case {
    const char* name;
    std::uint16_t role;
    std::optional<RowVisibility> filter;
    std::optional<std::string> expected;
    std::vector<std::string> instance_log;
  };
  // A missing right and a hidden row both give an empty list, so the reply doesn't tell the caller
  // why. Just the hidden row is noted in the instance log, and a filter that fails makes the whole
  // call fail instead of guessing.
  const Case cases[] = {
      {"a role with the history right", 1, std::nullopt, full, {}},
      {"a role without it", 2, RowVisibility::kVisible, "<history-list></history-list>", {}},
      {"a role past the last", 3, std::nullopt, "<history-list></history-list>", {}},
      {"a visible row", 1, RowVisibility::kVisible, full, {}},
      {"a hidden row", 1, RowVisibility::kHidden, "<history-list></history-list>", {"orders(7)[42]hlist"}},
      {"a failed count", 1, RowVisibility::kFailed, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over the cases, so its size is taken first and just the entries added by this
    // case are compared.
    const std::size_t logged_before = loader_.instance_log.Texts(1002004).size();
    std::optional<test_support::ScriptedRowFilter> filter;
    if (c.filter.has_value()) filter.emplace(*c.filter);
    EXPECT_EQ(List(7, c.role, filter.has_value() ? &*filter : nullptr), c.expected);
    const std::vector<std::string> logged = loader_.instance_log.Texts(1002004);
    EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<std::ptrdiff_t>(logged_before), logged.end()),
              c.instance_log);
    // The filter in this case would have shown the row, so the empty list must come from the
    // missing right, which is tested before the filter is asked.
    if (filter.has_value() && c.role == 2) EXPECT_TRUE(filter->asked.empty()) << "no count without the right";
  }
  // Holds after the hidden and failed cases too: a filter's outcome affects one reply and doesn't
  // discard the list already read.
  EXPECT_EQ(HistoryRuns(), 1U) << "the list is read once and kept";
}

TEST_F(HistoryListSqlServer, AFailedReadFailsAndLeavesNothing) {
  {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    // The procedure call itself fails with a missing table. The diagnostic's text must reach the
    // caller's log, which is checked below.
    driver_.responses[kHistoryCall].code = SQL_ERROR;
    driver_.responses[kHistoryCall].diagnostics = {{u"42S02", 208, u"Invalid object name 'ht_orders'."}};
  }
  EXPECT_EQ(List(7, 1), std::nullopt);
  EXPECT_TRUE(log_.Contains("ht_orders")) << test_support::Joined(log_);
  // Without this removal the next call could take the empty document for one without history and
  // never see the error.
  EXPECT_EQ(cache_->Find(7), nullptr) << "a document made for the list leaves the cache";
}

TEST_F(HistoryListSqlServer, AFiledVersionShowsInTheNextList) {
  Script({HistoryRow({{u"__histid__", u"1"}, {u"userid", u"2"}, {u"__histdt__", u"2026-05-05 05:05:05"}})});
  // This first list has to come before the filing, since a version is added just to a document
  // whose versions have been read.
  ASSERT_TRUE(List(7, 1).has_value());
  Document* document = cache_->Find(7);
  ASSERT_NE(document, nullptr);

  HistoryAttributes attributes;
  attributes.label = u"saved <now>";
  // Set to 0, which is different from unset: the list shows hist-optionA="false", while option B
  // is left alone and gets no attribute.
  attributes.option_a = 0;
  // The list shows whole seconds, so the quarter second is dropped and 10:13:20.250 UTC becomes
  // 12:13:20.
  const timespec at{1781000000, 250000000};  // 2026-06-09 10:13:20.250 UTC
  const HistoryStamp stamp(false, nullptr, attributes, false, &at);
  // Passed by pointer, because a null pointer stands for a version without an impersonator.
  const std::int64_t impersonator = 4;
  // The version text has 41 characters and is cut to 32, ending in "longer-than-t".
  FileVersionEntry(*document, stamp, 2, 6, &impersonator, u"3.0-a-version-text-longer-than-thirty-two");
  // Id 1 came with the read. The entry already there wins, so the list below still shows author 2
  // and an empty version for it.
  FileVersionEntry(*document, stamp, 1, 99, nullptr, u"ignored: the id is there");

  EXPECT_EQ(List(7, 1),
            "<history-list>"
            "<orders dkey=\"7\" id=\"1\" date=\"2026-05-05\" time=\"07:05:05\" author=\"2\" version=\"\"/>"
            "<orders dkey=\"7\" id=\"2\" date=\"2026-06-09\" time=\"12:13:20\" author=\"6\" impersonate=\"4\" "
            "version=\"3.0-a-version-text-longer-than-t\" hist-label=\"saved &lt;now&gt;\" "
            "hist-optionA=\"false\"/>"
            "</history-list>");
  // The filed version was added to the kept list, so showing it took no second read.
  EXPECT_EQ(HistoryRuns(), 1U);
}

TEST_F(HistoryListSqlServer, AVersionFiledBeforeAnyListIsLeftToTheRead) {
  // Makes the document without reading its history, which is the state of a document that is saved
  // before anyone has listed it. It comes back write-locked and is unlocked at the end of the
  // test.
  Document* document = cache_->GetOrAddDocument(7);
  ASSERT_NE(document, nullptr);
  const HistoryStamp stamp(false, nullptr, {}, false);
  // The entry is dropped, not kept for later. The next list reads the history from the database
  // and so gets the old versions together with the new one.
  FileVersionEntry(*document, stamp, 5, 1, nullptr, u"v");
  EXPECT_TRUE(document->versions().empty()) << "a partial map would hide the older versions";
  (void)document->UnlockWrite();
}

}  // namespace
}  // namespace vantorel
