// The journal's records: what is read back from whole records, and that a
// record cut short, damaged or out of place ends the journal there.
#include "filestores/save_journal_records.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Journals are built in memory with the append functions and read back with ReadJournalRecords, so
// no file is touched. The shared sample is a move, a copy for move 0 and the commit mark, and the
// ends of the first two come back as offsets. The tests use those offsets to cut or damage the
// bytes at a known record. The rest checks which paths a move record accepts and how a partial
// copy is named.
std::string ThreeRecords(std::size_t& after_move, std::size_t& after_copy) {
  std::string bytes;
  EXPECT_TRUE(AppendMoveRecord(bytes, {7, 11}, "up/a.txt", "000000000/000000000/000000001.txt"));
  after_move = bytes.size();
  AppendCopyRecord(bytes, 0, {8, 12});
  after_copy = bytes.size();
  AppendCommitRecord(bytes);
  return bytes;
}

TEST(SaveJournalRecords, WholeRecordsReadBackAndATornTailCountsAsAbsent) {
  std::size_t after_move = 0;
  std::size_t after_copy = 0;
  const std::string bytes = ThreeRecords(after_move, after_copy);
  const JournalContents whole = ReadJournalRecords(bytes);
  ASSERT_EQ(whole.moves.size(), 1u);
  EXPECT_EQ(whole.moves[0].source, "up/a.txt");
  EXPECT_EQ(whole.moves[0].target, "000000000/000000000/000000001.txt");
  EXPECT_EQ(whole.moves[0].source_identity, (FileIdentity{7, 11}));
  EXPECT_TRUE(whole.moves[0].has_copy);
  EXPECT_EQ(whole.moves[0].copy_identity, (FileIdentity{8, 12}));
  EXPECT_TRUE(whole.committed);
  EXPECT_EQ(whole.valid_bytes, bytes.size());
  // Every cut reads as the records wholly before it.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    SCOPED_TRACE(cut);
    const JournalContents part = ReadJournalRecords(std::string_view(bytes).substr(0, cut));
    EXPECT_EQ(part.moves.size(), cut >= after_move ? 1u : 0u);
    EXPECT_EQ(!part.moves.empty() && part.moves[0].has_copy, cut >= after_copy);
    EXPECT_FALSE(part.committed);
    // valid_bytes falls back to the last record boundary, not to the cut: at after_copy - 1 the
    // copy is torn, so the move stands alone and the result is after_move.
    EXPECT_EQ(part.valid_bytes, cut >= after_copy ? after_copy : cut >= after_move ? after_move : 0);
  }
}

TEST(SaveJournalRecords, DamagedOrMisplacedRecordsEndTheJournal) {
  std::size_t after_move = 0;
  std::size_t after_copy = 0;
  const std::string good = ThreeRecords(after_move, after_copy);
  // The sample holds only move 0, so a copy for index 1 is well formed but has nothing to attach
  // to.
  std::string stray_copy;
  AppendCopyRecord(stray_copy, 1, {1, 1});
  std::string after_commit;
  AppendCommitRecord(after_commit);
  ASSERT_TRUE(AppendMoveRecord(after_commit, {1, 2}, "b", "c"));
  std::string flipped_move = good;
  // Nine bytes from the end is the last path byte, just ahead of the eight-byte checksum. The
  // whole copy and commit records behind it must not count either.
  flipped_move[after_move - 9] ^= 0x01;
  std::string flipped_check = good;
  flipped_check[good.size() - 1] ^= 0x40;
  std::string huge_length = good.substr(0, after_move);
  // The length field claims far more than the eight bytes that follow, so the reader has to stop
  // there and keep the move before it.
  huge_length += std::string("M\xff\xff\xff\x7f", 5) + std::string(8, '\0');
  const struct {
    const char* what;
    std::string bytes;
    std::size_t moves;
    bool committed;
  } cases[] = {
      {"a changed byte in the move's path", flipped_move, 0, false},
      {"a changed checksum of the commit mark", flipped_check, 1, false},
      {"a copy naming a move that does not exist", good.substr(0, after_move) + stray_copy, 1, false},
      {"a move after the commit mark", after_commit, 0, true},
      {"a length beyond any record", huge_length, 1, false},
      {"an unknown record type", std::string("X\0\0\0\0", 5) + std::string(8, '\0'), 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const JournalContents contents = ReadJournalRecords(c.bytes);
    EXPECT_EQ(contents.moves.size(), c.moves);
    EXPECT_EQ(contents.committed, c.committed);
  }
}

TEST(SaveJournalRecords, MovesWithoutAPathOrWithAnOverlongOneAreNotWritten) {
  const std::string longest(kJournalPathLimit, 'a');
  const struct {
    const char* what;
    std::string source;
    std::string target;
    bool written;
  } cases[] = {
      {"no source", "", "t", false},
      {"no target", "s", "", false},
      {"a path at the limit", longest, longest, true},
      {"a path over the limit", longest + "a", "t", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    EXPECT_EQ(AppendMoveRecord(bytes, {}, c.source, c.target), c.written);
    // A refused move must leave the buffer untouched, since a partial record would end the journal
    // for everything appended after it.
    EXPECT_EQ(bytes.empty(), !c.written);
    if (c.written) EXPECT_EQ(ReadJournalRecords(bytes).moves.size(), 1u);
  }
}

TEST(SaveJournalRecords, ThePartialCopyIsAHiddenNameBesideTheTarget) {
  // Only the last path component changes; the folders stay as they are.
  EXPECT_EQ(PartialCopyName("000000001/000000002/000000003.pdf"), "000000001/000000002/.000000003.pdf.part");
  EXPECT_EQ(PartialCopyName("name"), ".name.part");
}

}  // namespace
}  // namespace vantorel
