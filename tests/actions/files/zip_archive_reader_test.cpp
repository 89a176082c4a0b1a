/*
 * Reads prepared ZIP archives through ZipArchiveReader and checks the names, contents and refusals
 * it gives. Each test opens a fixture and lends its descriptor to a reader, which must succeed in
 * Open before First and Next step through the entries and ReadEntry unpacks the current one. The
 * descriptor is declared before the reader, so it stays open for as long as the reader lives.
 */
#include "actions/files/zip_archive_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/owned_descriptor.h"
#include "zip_fixtures.h"

namespace vantorel {
namespace {

// A missing fixture folder is recorded as a failure but does not stop the test; the caller still
// gets a descriptor object, perhaps an invalid one.
NSquemot::OwnedDescriptor OpenFixture(const std::string& name) {
  const std::string& folder = test_support::ZipFixtureFolder();
  EXPECT_FALSE(folder.empty()) << "python3 could not write the archives";
  return NSquemot::OwnedDescriptor(open((folder + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
}

// Names come back byte for byte, with the backslash in "Dir\c.txt" and the case of "B.TXT" kept.
TEST(ZipArchiveReaderTest, ReadsEveryEntryInArchiveOrder) {
  const NSquemot::OwnedDescriptor file = OpenFixture("plain.zip");
  ZipArchiveReader reader(file.get());
  ASSERT_TRUE(reader.Open());
  std::vector<std::pair<std::string, std::string>> entries;
  // The loop ends at any step other than kEntry, an error included; the comparison with the full
  // list then shows the missing entries.
  for (ZipStep step = reader.First(); step == ZipStep::kEntry; step = reader.Next()) {
    LoadedBytes bytes;
    ASSERT_EQ(reader.ReadEntry(100 << 20, bytes), ZipEntryRead::kRead) << reader.EntryName();
    ASSERT_EQ(bytes.size, reader.EntrySize());
    entries.emplace_back(reader.EntryName(), std::string(bytes.data.get(), bytes.size));
  }
  const std::vector<std::pair<std::string, std::string>> expected = {{"a.txt", "alpha"},
                                                                     {"Dir/B.TXT", "bravo"},
                                                                     {"Dir\\c.txt", "charlie"},
                                                                     {"Dir/Sub/d.txt", "delta"},
                                                                     {"empty.txt", ""},
                                                                     {"\xC4\x8D"
                                                                      "aj.txt",
                                                                      "\xC4\x8D"
                                                                      "aj"}};
  EXPECT_EQ(entries, expected);
}

// The limit is inclusive: an entry of 5000 bytes is read at 5000 and refused at 4999.
TEST(ZipArchiveReaderTest, RefusesDamagedAndOversizedEntries) {
  struct Case {
    const char* archive;
    uint64_t limit;
    ZipEntryRead answer;
  };
  const std::vector<Case> cases = {
      {"one.zip", 5000, ZipEntryRead::kRead},
      {"one.zip", 4999, ZipEntryRead::kTooLarge},
      {"bomb.zip", 100 << 20, ZipEntryRead::kTooLarge},       // claims 1 GiB
      {"understated.zip", 100 << 20, ZipEntryRead::kBadCrc},  // stops at the claim, which then fails its CRC
      {"bad_crc.zip", 100 << 20, ZipEntryRead::kBadCrc},
      {"overstated.zip", 100 << 20, ZipEntryRead::kShort},  // the stream ends before the claim
  };
  for (const Case& c : cases) {
    const NSquemot::OwnedDescriptor file = OpenFixture(c.archive);
    ZipArchiveReader reader(file.get());
    ASSERT_TRUE(reader.Open()) << c.archive;
    ASSERT_EQ(reader.First(), ZipStep::kEntry) << c.archive;
    LoadedBytes bytes;
    EXPECT_EQ(reader.ReadEntry(c.limit, bytes), c.answer) << c.archive;
    EXPECT_LE(bytes.size, c.limit) << c.archive;
    // A refusal for size leaves no buffer behind, so a claim of 1 GiB costs the caller no memory.
    if (c.answer == ZipEntryRead::kTooLarge) EXPECT_EQ(bytes.data, nullptr) << c.archive;
  }
}

// Open itself must answer false here, before any entry is asked for.
TEST(ZipArchiveReaderTest, RefusesWhatIsNoArchive) {
  for (const char* name : {"not_a.zip", "make_zips.py"}) {
    const NSquemot::OwnedDescriptor file = OpenFixture(name);
    ZipArchiveReader reader(file.get());
    EXPECT_FALSE(reader.Open()) << name;
  }
}

}  // namespace
}  // namespace vantorel
