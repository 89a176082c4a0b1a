// The import job's files: which element values are refused, which names of
// its folder a run reads and in what order, what never leads out of the
// import folder, and how a file's bytes become a table.
#include "scheduler/import_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cerrno>
#include <string>
#include <vector>

#include "foundation/encoding/csv_table.h"
#include "foundation/text/utf.h"
#include "temporary_directory.h"

namespace vantorel {
namespace {

using test_support::TemporaryDirectory;

// Takes an import file through its stages: element values are checked as plain text, a folder
// listing gives names, each name is opened against a folder descriptor, and the bytes become text
// and then rows. Most tests are tables of cases run through one function, with the offending input
// printed on failure. The listing and reading tests build real files, folders and links in
// temporary directories of their own, so no test depends on another or on the order in which they
// run.
TEST(ImportFiles, TransactionModeIsExactlyOneTwoOrThree) {
  const struct {
    std::u16string_view text;
    std::optional<uint8_t> mode;
  } kCases[] = {{u"", 2},
                {u"1", 1},
                {u"2", 2},
                {u"3", 3},
                {u"0", std::nullopt},
                {u"4", std::nullopt},
                {u"257", std::nullopt},
                {u"x", std::nullopt},
                {u" 1", std::nullopt},
                {u"01", std::nullopt},
                {u"1 ", std::nullopt},
                {u"-1", std::nullopt}};
  // The optionals are compared whole, so a refused text can't pass for the 2 that an empty text
  // gives. The case 257 catches a number narrowed to eight bits before its range is checked: 257 -
  // 256 = 1 would look like a valid mode.
  for (const auto& entry : kCases) {
    EXPECT_EQ(ParseImportTransactionMode(entry.text), entry.mode) << NSquemot::ToUtf8(entry.text);
  }
}

TEST(ImportFiles, FolderAndMaskStayBeneathTheImportFolder) {
  const struct {
    std::u16string_view folder;
    bool safe;
  } kFolders[] = {{u"", true},          {u"in", true},    {u"in/daily", true}, {u"in\\daily", true}, {u"../x", false},
                  {u"in/../..", false}, {u"/etc", false}, {u"\\etc", false},   {u"c:\\in", false}};
  // Both separators count on every platform, so a leading backslash is as absolute as a leading
  // slash. A parent step is refused in the middle of a path too: "in/../.." goes down one level
  // and up two, which ends above the import folder.
  for (const auto& entry : kFolders) {
    EXPECT_EQ(IsSafeImportFolder(entry.folder), entry.safe) << NSquemot::ToUtf8(entry.folder);
  }
  const struct {
    std::u16string_view mask;
    bool safe;
  } kMasks[] = {{u"", true},
                {u"orders_", true},
                {u"objedn\u00E1vky", true},
                {u"a/b", false},
                {u"a\\b", false},
                {u"..", false},
                {u"x..y", false},
                {u"*", false},
                {u"o?", false},
                {std::u16string_view(u"a\0b", 3), false}};
  // The last mask is given its length of 3 because a view built from the bare literal would end at
  // the null and hold just "a". Wildcards are refused since a mask is compared literally, as the
  // start of a file name.
  for (const auto& entry : kMasks) EXPECT_EQ(IsSafeImportMask(entry.mask), entry.safe) << NSquemot::ToUtf8(entry.mask);
}

TEST(ImportFiles, NamesMatchByMaskAndExtensionExactly) {
  const struct {
    std::u16string_view name;
    ImportInput input;
    bool match;
  } kCases[] = {{u"orders_1.csv", ImportInput::kCsv, true},   {u"orders_.csv", ImportInput::kCsv, true},
                {u"orders_1.xml", ImportInput::kCsv, false},  {u"orders_1.xml", ImportInput::kXml, true},
                {u"Orders_1.csv", ImportInput::kCsv, false},  {u"orders_1.CSV", ImportInput::kCsv, false},
                {u"xorders_1.csv", ImportInput::kCsv, false}, {u"orders_1.csv.bak", ImportInput::kCsv, false},
                {u"orders.csv", ImportInput::kCsv, false}};
  // A name must begin with the mask and end with the extension of the input kind, both in exact
  // case. Nothing need stand between them, so "orders_.csv" matches, while "orders.csv" lacks the
  // underscore of the mask.
  for (const auto& entry : kCases) {
    EXPECT_EQ(IsImportFileName(entry.name, u"orders_", entry.input), entry.match) << NSquemot::ToUtf8(entry.name);
  }
  // The mask and the extension may not overlap.
  EXPECT_FALSE(IsImportFileName(u"a.csv", u"a.csv", ImportInput::kCsv));
}

TEST(ImportFiles, ListsMatchingRegularFilesInNameOrder) {
  TemporaryDirectory root;
  TemporaryDirectory outside;
  // The outside file has a name that fits the mask, so a listing that followed a link to its
  // folder would find something and succeed.
  const std::string secret = outside.Write("orders_secret.csv", "1;2\n");
  ASSERT_EQ(mkdir((root / "in").c_str(), 0750), 0);
  for (const char* name :
       {"in/orders_b.csv", "in/orders_a.csv", "in/orders_c.xml", "in/other.csv", "in/orders_A.csv"}) {
    (void)root.Write(name, "1;2\n");
  }
  // These three names fit both mask and extension, so only the kind of the entry can keep them
  // out. The second link points to a regular file of the same folder and is still left out: a link
  // is skipped whatever its target.
  ASSERT_EQ(mkdir((root / "in/orders_dir.csv").c_str(), 0750), 0);
  ASSERT_EQ(symlink(secret.c_str(), (root / "in/orders_link.csv").c_str()), 0);
  ASSERT_EQ(symlink((root / "in/orders_a.csv").c_str(), (root / "in/orders_inner.csv").c_str()), 0);

  ImportFolder folder;
  ASSERT_EQ(ListImportFiles(NSquemot::ToUtf16(root.path()), u"in", u"orders_", ImportInput::kCsv, folder), 0);
  // The order is by code unit, not by creation or by language: 'A' is 0x41 and 'a' is 0x61, so
  // orders_A.csv comes first although it was written last.
  EXPECT_EQ(folder.names, (std::vector<std::u16string>{u"orders_A.csv", u"orders_a.csv", u"orders_b.csv"}));
  EXPECT_EQ(folder.path, NSquemot::ToUtf16(root.path()) + u"/in");

  // The folder object still holds three names from the call before, so the empty list shows that a
  // call replaces them. Finding no match is a success with nothing to read, not an error.
  ASSERT_EQ(ListImportFiles(NSquemot::ToUtf16(root.path()), u"in", u"nothing_", ImportInput::kCsv, folder), 0);
  EXPECT_TRUE(folder.names.empty());

  // A folder link out of the import folder is not followed.
  ASSERT_EQ(symlink(outside.path().c_str(), (root / "away").c_str()), 0);
  EXPECT_NE(ListImportFiles(NSquemot::ToUtf16(root.path()), u"away", u"orders_", ImportInput::kCsv, folder), 0);
  EXPECT_NE(ListImportFiles(NSquemot::ToUtf16(root.path()), u"../x", u"orders_", ImportInput::kCsv, folder), 0);
  // A missing folder is told apart from one without matches: it gives an error, where the mask
  // "nothing_" gave 0.
  EXPECT_NE(ListImportFiles(NSquemot::ToUtf16(root.path()), u"missing", u"orders_", ImportInput::kCsv, folder), 0);
}

TEST(ImportFiles, ReadsRegularFilesOnlyAndRefusesOversizedOnes) {
  TemporaryDirectory root;
  TemporaryDirectory outside;
  const std::string secret = outside.Write("secret.csv", "secret");
  (void)root.Write("a.csv", "1;2\n3;4\n");
  (void)root.Write("empty.csv", "");
  ASSERT_EQ(symlink(secret.c_str(), (root / "link.csv").c_str()), 0);
  ASSERT_EQ(mkdir((root / "dir.csv").c_str(), 0750), 0);
  // Sparse: only the size is large, so the test writes nothing much.
  {
    const int fd = open((root / "big.csv").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
    ASSERT_GE(fd, 0);
    // One byte over the limit is the smallest size that must be refused. Extending the file by
    // ftruncate sets that size without writing the content.
    ASSERT_EQ(ftruncate(fd, kImportFileLimit + 1), 0);
    close(fd);
  }
  // Names are resolved against this open descriptor rather than a path, so it has to stay open for
  // every read and delete below.
  const NSquemot::OwnedDescriptor folder(open(root.path().c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(folder.valid());

  // One string serves all the reads. The empty file must therefore replace the eight bytes that
  // a.csv left, and a refused file must not leave part of its content behind.
  std::string bytes;
  EXPECT_EQ(ReadImportFile(folder.get(), u"a.csv", kImportFileLimit, bytes), 0);
  EXPECT_EQ(bytes, "1;2\n3;4\n");
  EXPECT_EQ(ReadImportFile(folder.get(), u"empty.csv", kImportFileLimit, bytes), 0);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadImportFile(folder.get(), u"big.csv", kImportFileLimit, bytes), EFBIG);
  EXPECT_TRUE(bytes.empty());
  // ELOOP is the error of an open that declines to follow a link. Expecting it exactly shows that
  // the link itself was the reason, not a missing target or a lack of rights.
  EXPECT_EQ(ReadImportFile(folder.get(), u"link.csv", kImportFileLimit, bytes), ELOOP);
  EXPECT_TRUE(bytes.empty());
  EXPECT_NE(ReadImportFile(folder.get(), u"dir.csv", kImportFileLimit, bytes), 0);
  EXPECT_NE(ReadImportFile(folder.get(), u"../x.csv", kImportFileLimit, bytes), 0);
  EXPECT_NE(ReadImportFile(folder.get(), u"gone.csv", kImportFileLimit, bytes), 0);

  // Deleting a link removes the link, never what it names.
  EXPECT_EQ(DeleteImportFile(folder.get(), u"link.csv"), 0);
  // The path of the target is tested directly, since the link that led to it is gone by now.
  EXPECT_EQ(access(secret.c_str(), F_OK), 0);
  EXPECT_EQ(DeleteImportFile(folder.get(), u"a.csv"), 0);
  EXPECT_NE(access((root / "a.csv").c_str(), F_OK), 0);
  EXPECT_NE(DeleteImportFile(folder.get(), u"../a.csv"), 0);
  // The file was not named in any delete, so it must have outlived all three calls.
  EXPECT_EQ(access((root / "big.csv").c_str(), F_OK), 0);
}

TEST(ImportFiles, BytesBecomeTextInTheConfiguredCodePage) {
  const std::u16string czech = u"P\u0159\u00EDli\u0161 \u017Elu\u0165ou\u010Dk\u00FD";
  const struct {
    int32_t codepage;
    std::string bytes;
    bool converted;
    std::u16string text;
  } kCases[] = {
      {1250, "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD", true, czech},
      // "acp" reads as windows-1250.
      {0, "P\xF8\xEDli\x9A \x9Elu\x9Dou\xE8k\xFD", true, czech},
      // The mark of a UTF-8 file stays for the table to skip.
      {65001, "\xEF\xBB\xBF" + NSquemot::ToUtf8(czech), true, u"\uFEFF" + czech},
      {65001, "", false, u""},
      {1250, "", false, u""},
      // The UTF-16 setting reads no CSV file.
      {-1, "a;b\n", false, u""},
  };
  for (const auto& entry : kCases) {
    std::u16string text;
    // Empty bytes count as not converted in either code page, even though reading an empty file
    // succeeds. The text is compared only after a conversion, so nothing is required of it
    // otherwise.
    EXPECT_EQ(ImportBytesToText(entry.codepage, entry.bytes, text), entry.converted) << entry.codepage;
    if (entry.converted) EXPECT_EQ(text, entry.text) << entry.codepage;
  }
}

TEST(ImportFiles, TextSplitsIntoRecordsOfTheJobsColumns) {
  const struct {
    std::u16string_view text;
    std::size_t columns;
    ImportTableResult result;
    std::vector<std::vector<std::u16string>> rows;
  } kCases[] = {
      {u"a;b\nc;d\n", 2, ImportTableResult::kTable, {{u"a", u"b"}, {u"c", u"d"}}},
      {u"a;b\r\nc;d", 2, ImportTableResult::kTable, {{u"a", u"b"}, {u"c", u"d"}}},
      {u"a;b\rc;d\r", 2, ImportTableResult::kTable, {{u"a", u"b"}, {u"c", u"d"}}},
      {u"\n\na;b\r\n\r\n\nc;\n\n", 2, ImportTableResult::kTable, {{u"a", u"b"}, {u"c", u""}}},
      {u"\uFEFFa;\"b\"\n", 2, ImportTableResult::kTable, {{u"a", u"\"b\""}}},
      {u"a;b\nc\n", 2, ImportTableResult::kNotTable, {}},
      {u"a;b;c\n", 2, ImportTableResult::kColumnCount, {}},
      {u"a\n", 2, ImportTableResult::kColumnCount, {}},
  };
  for (const auto& entry : kCases) {
    std::unique_ptr<NSquemot::WideCsvTable> table;
    // Rows of unequal length are no table at all, whereas equal rows of the wrong width are a
    // column count error: "a;b;c" has three cells for two columns. A trailing separator still
    // makes a cell, so "c;" is a full row of two.
    EXPECT_EQ(MakeImportTable(entry.text, entry.columns, table), entry.result) << NSquemot::ToUtf8(entry.text);
    if (entry.result != ImportTableResult::kTable) continue;
    // This must stop the test on a mismatch, because the loops below index the table by the
    // expected rows. Row 0 is the first record: no line is taken as a header.
    ASSERT_EQ(table->DataRowCount(), entry.rows.size()) << NSquemot::ToUtf8(entry.text);
    for (std::size_t r = 0; r < entry.rows.size(); ++r) {
      for (std::size_t c = 0; c < entry.columns; ++c) {
        EXPECT_EQ(std::u16string(table->Cell(r, c)), entry.rows[r][c]) << NSquemot::ToUtf8(entry.text);
      }
    }
  }
}

TEST(ImportFiles, AttachedContentIsTheElementsTextDecoded) {
  const struct {
    const char* element;
    std::u16string content;
  } kCases[] = {
      {"<data>1;a&amp;b\n2;&#x10D;&#269;</data>", u"1;a&b\n2;\u010D\u010D"},
      {"<data x=\"1\">&lt;x&gt;;y</data>", u"<x>;y"},
      {"<data></data>", u""},
      {"<data/>", u""},
  };
  for (const auto& entry : kCases) {
    // The input is the element as serialized text, tags included. Hexadecimal 10D and decimal 269
    // are the same character (256 + 13), so both references must decode alike. Markup that appears
    // only through decoding, such as "<x>", stays content.
    EXPECT_EQ(AttachedCsvContent(QString::fromUtf8(entry.element)), entry.content) << entry.element;
  }
}

}  // namespace
}  // namespace vantorel
