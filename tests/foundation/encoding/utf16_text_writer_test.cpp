/*
 * Checks the exact bytes a UTF-16 text writer puts on a file descriptor, and that a failure
 * sticks. Each table case makes its Write calls into a new file, closes it and compares the whole
 * content. The second test writes to /dev/full and to an invalid descriptor, directly and through
 * a CSV table row.
 */
#include "foundation/encoding/utf16_text_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/encoding/csv_table.h"
#include "platform/owned_descriptor.h"
#include "read_file.h"
#include "temporary_directory.h"

namespace NSquemot {
namespace {

struct Utf16WriterCase {
  const char* name;
  std::vector<std::u16string> writes;
  // The whole file, zero bytes included, so such literals need an explicit length: four units for
  // "a\nb", two for "\n" and the two-byte mark give 14.
  std::string bytes;
};

TEST(Utf16TextWriter, WritesTheMarkAndLittleEndianUnits) {
  const Utf16WriterCase cases[] = {
      {"nothing written", {}, ""},
      {"an empty write writes no mark", {u""}, ""},
      {"the mark once, before the first unit",
       {u"A", u"", u"\u010D"},
       std::string("\xFF\xFE"
                   "A\0\x0D\x01",
                   6)},
      {"each line feed as CR LF",
       {u"a\nb", u"\n"},
       std::string("\xFF\xFE"
                   "a\0\r\0\n\0b\0\r\0\n\0",
                   14)},
      {"a CR already there stays, the LF still gets one", {u"\r\n"}, std::string("\xFF\xFE\r\0\r\0\n\0", 8)},
      {"a surrogate pair unit by unit", {u"\U0001F600"}, std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6)},
      {"a mark the caller writes is text", {u"\uFEFF"}, "\xFF\xFE\xFF\xFE"},
  };
  vantorel::test_support::TemporaryDirectory folder;
  for (const auto& c : cases) {
    const std::string path = folder / c.name;
    {
      // The case name is the file name, and O_EXCL makes a repeated name fail.
      OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      ASSERT_TRUE(file.valid());
      Utf16TextWriter writer(file.get());
      for (const auto& text : c.writes) EXPECT_TRUE(writer.Write(text)) << c.name;
      EXPECT_FALSE(writer.failed());
    }
    EXPECT_EQ(vantorel::test_support::ReadFile(path), c.bytes) << c.name;
  }
}

TEST(Utf16TextWriter, AFailedWriteIsReportedAndStays) {
  OwnedDescriptor full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  Utf16TextWriter writer(full.get());
  // Nothing reaches the device for an empty text, so even here it succeeds.
  EXPECT_TRUE(writer.Write(u""));
  EXPECT_FALSE(writer.Write(u"a"));
  EXPECT_TRUE(writer.failed());
  EXPECT_FALSE(writer.Write(u"b"));

  std::u16string text = u"a;b\nc;d";
  auto* owned = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end(), owned);
  owned[text.size()] = 0;
  const WideCsvTable table(owned, static_cast<int64_t>(text.size()), u';', 0, 0, CsvHeaderRows::kNone);
  // A fresh writer, because the first one has already failed and would refuse the row without
  // trying.
  Utf16TextWriter row_writer(full.get());
  EXPECT_FALSE(table.WriteRow(row_writer, 0));
  // A closed descriptor fails the same way.
  Utf16TextWriter closed(-1);
  EXPECT_FALSE(closed.Write(u"x"));
}

}  // namespace
}  // namespace NSquemot
