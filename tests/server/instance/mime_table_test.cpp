// The MIME table without a database: the "MIMEs" file format, lookups in any
// case, shared type texts, the file the server ships, and the SQL Server
// calls and transaction failures of the start-up's load on the scripted
// driver.
#include "server/instance/mime_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text/utf.h"
#include "scripted_database_test.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;
using Pairs = std::map<std::string, std::string>;

Pairs Contents(const MimeTable& table) {
  Pairs pairs;
  for (const auto& [extension, type] : table.Entries()) pairs.emplace(NSquemot::ToUtf8(extension), *type);
  return pairs;
}

TEST(MimeFile, LinesBecomePairs) {
  struct Case {
    const char* name;
    const char* text;
    Pairs expected;
  };
  const Case cases[] = {
      {"capitals, blanks and a comment", "PDF : Application/PDF # portable documents\n", {{"pdf", "application/pdf"}}},
      {"the first line for an extension wins",
       "pdf: application/pdf\nPdf: application/x-other\n",
       {{"pdf", "application/pdf"}}},
      {"empty, comment and colon-less lines are skipped",
       "\n   \n# txt: text/plain\ntxt text/plain\nhtm: text/html\n",
       {{"htm", "text/html"}}},
      {"nothing behind the colon, or only a comment",
       "a:\nb:   \nc: # text/plain\nd:text/plain\n",
       {{"d", "text/plain"}}},
      {"only the first colon splits", "x: a:b\n", {{"x", "a:b"}}},
      {"tabs and CRLF endings",
       "\tjpg\t:\timage/jpeg\t\r\npng:image/png\r\n",
       {{"jpg", "image/jpeg"}, {"png", "image/png"}}},
      {"a last line without a newline", "css: text/css", {{"css", "text/css"}}},
      {"letters beyond ASCII are lower-cased too", "\xC3\x89XT: Text/\xC3\x89\n", {{"\xC3\xA9xt", "text/\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory directory;
    directory.Write("MIMEs", c.text);
    MimeTable table;
    ASSERT_TRUE(table.LoadMimeFile(directory.path() + "/"));
    EXPECT_EQ(Contents(table), c.expected);
  }
}

TEST(MimeFile, MissingFileAnswersFalse) {
  TemporaryDirectory directory;
  MimeTable table;
  EXPECT_FALSE(table.LoadMimeFile(directory.path() + "/"));
  EXPECT_EQ(table.Count(), 0u);
}

TEST(MimeTable, FindsInAnyCaseAndOnlyWholeExtensions) {
  TemporaryDirectory directory;
  directory.Write("MIMEs", "pdf: application/pdf\n\xC3\xA9xt: text/x-e\n");
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeFile(directory.path() + "/"));
  for (const std::u16string_view hit : {u"pdf", u"PDF", u"pDf", u"\u00C9XT"}) {
    const MimeTypeText type = table.FindMimeType(hit);
    ASSERT_NE(type, nullptr) << NSquemot::ToUtf8(hit);
  }
  EXPECT_EQ(*table.FindMimeType(u"PDF"), "application/pdf");
  for (const std::u16string_view miss : {u"", u"pd", u"pdfx", u".pdf", u"pdf "}) {
    EXPECT_EQ(table.FindMimeType(miss), nullptr) << NSquemot::ToUtf8(miss);
  }
}

TEST(MimeTable, PairsWithOneTypeShareItsText) {
  TemporaryDirectory directory;
  directory.Write("MIMEs", "jpg: image/jpeg\npng: image/png\nJPEG: Image/JPEG\n");
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeFile(directory.path() + "/"));
  EXPECT_EQ(table.FindMimeType(u"jpg").get(), table.FindMimeType(u"jpeg").get());
  EXPECT_NE(table.FindMimeType(u"jpg").get(), table.FindMimeType(u"png").get());
}

TEST(MimeTable, ClearedTableFindsNothingAndAnAnswerHeldStaysReadable) {
  TemporaryDirectory directory;
  directory.Write("MIMEs", "pdf: application/pdf\n");
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeFile(directory.path() + "/"));
  const MimeTypeText held = table.FindMimeType(u"pdf");
  table.ClearMimeTypes();
  EXPECT_EQ(table.FindMimeType(u"pdf"), nullptr);
  EXPECT_EQ(table.Count(), 0u);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(*held, "application/pdf");
}

TEST(MimeFile, ShippedFileHasOneLineForEachExtension) {
  const std::string base = std::string(VANTOREL_SOURCE_DIR) + "/data/";
  MimeTable table;
  ASSERT_TRUE(table.LoadMimeFile(base));
  for (const auto& [extension, type] :
       std::vector<std::pair<std::u16string, std::string>>{{u"pdf", "application/pdf"},
                                                           {u"html", "text/html"},
                                                           {u"css", "text/css"},
                                                           {u"js", "text/javascript"},
                                                           {u"png", "image/png"},
                                                           {u"jpg", "image/jpeg"},
                                                           {u"svg", "image/svg+xml"},
                                                           {u"xml", "text/xml"},
                                                           {u"json", "application/json"},
                                                           {u"zip", "application/zip"}}) {
    const MimeTypeText found = table.FindMimeType(extension);
    ASSERT_NE(found, nullptr) << NSquemot::ToUtf8(extension);
    EXPECT_EQ(*found, type);
  }
  // Every pair line counts once: a repeated extension would be dropped
  // without a word.
  std::ifstream file(base + "MIMEs");
  size_t pair_lines = 0;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line[0] != '#' && line.find(':') != std::string::npos) ++pair_lines;
  }
  EXPECT_EQ(table.Count(), pair_lines);
}

// The SQL Server side, where the transaction's statements can fail on
// purpose.
class ScriptedMimeTable : public test_support::ScriptedDatabaseTest {
 protected:
  static constexpr char16_t kGetMimes[] = u"{call prgetmimes}";
  static constexpr char16_t kAddMime[] = u"{? = call praddmime(?,?)}";

  void SetUp() override {
    ScriptedDatabaseTest::SetUp();
    directory_.Write("MIMEs", "Pdf: application/pdf\ntxt: text/plain\n");
  }

  bool LoadAtStartUp() { return table_.LoadAtStartUp(log_, &db_, directory_.path() + "/"); }

  size_t Runs(std::u16string_view text) {
    const std::lock_guard<std::mutex> lock(driver_.mutex);
    const auto found = driver_.runs.find(std::u16string(text));
    return found == driver_.runs.end() ? 0 : found->second;
  }

  TemporaryDirectory directory_;
  MimeTable table_;
};

TEST_F(ScriptedMimeTable, StoredPairsAreReadWithTheSqlServerCall) {
  driver_.responses[kGetMimes] = {.sets = {{2,
                                            {{u"PDF", u"application/pdf"},
                                             {u"pdf", u"application/x-second"},
                                             {u"jpg", u"image/jpeg"},
                                             {u"jpeg", u"image/jpeg"}}}}};
  EXPECT_TRUE(LoadAtStartUp());
  EXPECT_EQ(Contents(table_), (Pairs{{"pdf", "application/pdf"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}}));
  EXPECT_EQ(table_.FindMimeType(u"jpg").get(), table_.FindMimeType(u"jpeg").get());
  EXPECT_EQ(log_.Texts(kMsgMimeTypesLoaded), std::vector<std::string>{"3"});
  EXPECT_EQ(Runs(kAddMime), 0u);  // the file is not read
}

TEST_F(ScriptedMimeTable, TransactionFailuresStopTheStartUpWithTheirStep) {
  struct Case {
    const char* name;
    const char16_t* failing;
    bool insert_fails;
    bool answer;
    std::vector<std::string> cooperation;  // the details of 1000083
    std::vector<std::string> problems;     // the details of 1000163
  };
  const Case cases[] = {
      {"begin", u"BEGIN TRAN ", false, false, {"MIMEs begin"}, {}},
      {"commit", u"COMMIT TRAN", false, false, {"MIMEs commit"}, {}},
      {"insert, rolled back", nullptr, true, true, {}, {"Database insert failed"}},
      {"insert, then the rollback", u"ROLLBACK TRAN", true, false, {"MIMES rollback"}, {"Database insert failed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driver_.responses.clear();
    if (c.failing != nullptr) driver_.responses[c.failing] = {.code = SQL_ERROR};
    // The status 0 of praddmime, or a failed call.
    driver_.responses[kAddMime] =
        c.insert_fails ? test_support::FakeResponse{.code = SQL_ERROR} : test_support::FakeResponse{.outputs = {{0}}};
    test_support::CapturedLog log;
    MimeTable table;
    EXPECT_EQ(table.LoadAtStartUp(log, &db_, directory_.path() + "/"), c.answer);
    EXPECT_EQ(log.Texts(1000083), c.cooperation);
    EXPECT_EQ(log.Texts(kMsgMimeTableProblem), c.problems);
    EXPECT_TRUE(log.Texts(kMsgMimeTypesLoaded).empty());
  }
}

}  // namespace
}  // namespace vantorel
