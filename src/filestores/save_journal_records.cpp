/*
 * Converts a save's journal between bytes and records. The Append functions build a payload and
 * let AppendRecord frame it with type, length and checksum. ReadJournalRecords walks the frames
 * from the start and stops at the first one it cannot accept, keeping what it read before. Writer
 * and reader share the field widths, so a change to one needs the same change in the other.
 */
#include "filestores/save_journal_records.h"

#include <cstring>

#include "foundation/crypto/crc64.h"

namespace vantorel {
namespace {

constexpr char kMoveRecord = 'M';
constexpr char kCopyRecord = 'S';
constexpr char kCommitRecord = 'C';
// One type byte and four length bytes; with the checksum, the smallest record, an empty commit
// mark, takes 13 bytes.
constexpr std::size_t kHeadBytes = 5;
constexpr std::size_t kCheckBytes = 8;
// No record is longer than a move of two paths at their limit.
constexpr std::size_t kPayloadLimit = 16 + 2 * (2 + kJournalPathLimit);

// Lowest byte first: 300 in two bytes becomes 0x2C, 0x01.
void PutUnsigned(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Checks no bounds: the caller must know that `bytes` bytes exist at `at`. The unsigned cast keeps
// bytes above 0x7F from being sign-extended over the rest.
uint64_t GetUnsigned(std::string_view in, std::size_t at, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return value;
}

uint64_t RecordCheck(std::string_view bytes) {
  return NSquemot::Crc64OfText(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
}

void AppendRecord(std::string& out, char type, std::string_view payload) {
  const std::size_t start = out.size();
  out.push_back(type);
  PutUnsigned(out, payload.size(), 4);
  out.append(payload);
  // `out` may already hold earlier records, so the checksum starts at this record's type byte.
  PutUnsigned(out, RecordCheck(std::string_view(out).substr(start)), 8);
}

void PutIdentity(std::string& out, const FileIdentity& identity) {
  PutUnsigned(out, identity.device, 8);
  PutUnsigned(out, identity.inode, 8);
}

FileIdentity GetIdentity(std::string_view in, std::size_t at) {
  return {GetUnsigned(in, at, 8), GetUnsigned(in, at + 8, 8)};
}

// A 16-bit length and that many bytes at `at`; false when they overrun or
// the text is empty.
bool GetPath(std::string_view in, std::size_t& at, std::string& path) {
  // `at` must not lie beyond the end, or this unsigned subtraction would wrap; ReadMove starts at
  // 16 only after checking the size.
  if (in.size() - at < 2) return false;
  const std::size_t length = GetUnsigned(in, at, 2);
  at += 2;
  if (length == 0 || length > kJournalPathLimit || in.size() - at < length) return false;
  path.assign(in.substr(at, length));
  at += length;
  return true;
}

bool ReadMove(std::string_view payload, JournalMove& move) {
  if (payload.size() < 16) return false;
  move.source_identity = GetIdentity(payload, 0);
  std::size_t at = 16;
  // Bytes left over after the second path make the record invalid.
  return GetPath(payload, at, move.source) && GetPath(payload, at, move.target) && at == payload.size();
}

}  // namespace

bool AppendMoveRecord(std::string& out, const FileIdentity& source_identity, std::string_view source,
                      std::string_view target) {
  // Tested before anything is appended. The limit of 4096 also ensures that each length fits its
  // 16 bits.
  if (source.empty() || target.empty() || source.size() > kJournalPathLimit || target.size() > kJournalPathLimit) {
    return false;
  }
  std::string payload;
  PutIdentity(payload, source_identity);
  PutUnsigned(payload, source.size(), 2);
  payload.append(source);
  PutUnsigned(payload, target.size(), 2);
  payload.append(target);
  AppendRecord(out, kMoveRecord, payload);
  return true;
}

// `move_index` counts the journal's move records from 0, and the move must be appended before its
// copy, or the reader stops here.
void AppendCopyRecord(std::string& out, uint32_t move_index, const FileIdentity& copy_identity) {
  std::string payload;
  PutUnsigned(payload, move_index, 4);
  PutIdentity(payload, copy_identity);
  AppendRecord(out, kCopyRecord, payload);
}

void AppendCommitRecord(std::string& out) { AppendRecord(out, kCommitRecord, {}); }

JournalContents ReadJournalRecords(std::string_view bytes) {
  JournalContents contents;
  std::size_t at = 0;
  while (!contents.committed && bytes.size() - at >= kHeadBytes + kCheckBytes) {
    const std::size_t length = GetUnsigned(bytes, at + 1, 4);
    // Subtracting from what is left avoids adding an unchecked length. With 20 bytes left, 7
    // remain for the payload, so a length of 8 ends the reading.
    if (length > kPayloadLimit || bytes.size() - at - kHeadBytes - kCheckBytes < length) break;
    const std::string_view record = bytes.substr(at, kHeadBytes + length);
    if (GetUnsigned(bytes, at + kHeadBytes + length, 8) != RecordCheck(record)) break;
    const std::string_view payload = record.substr(kHeadBytes);
    const char type = record[0];
    if (type == kMoveRecord) {
      JournalMove move;
      if (!ReadMove(payload, move)) break;
      contents.moves.push_back(std::move(move));
    } else if (type == kCopyRecord) {
      if (payload.size() != 20) break;
      const uint64_t index = GetUnsigned(payload, 0, 4);
      // The index is used to reach into `moves`, so it must name a move already read.
      if (index >= contents.moves.size()) break;
      contents.moves[index].has_copy = true;
      contents.moves[index].copy_identity = GetIdentity(payload, 4);
    } else if (type == kCommitRecord) {
      if (!payload.empty()) break;
      contents.committed = true;
    } else {
      break;
    }
    at += record.size() + kCheckBytes;
    // Set only after a record was accepted, so a break leaves it at the end of the last good one.
    contents.valid_bytes = at;
  }
  return contents;
}

// "a/b.txt" gives "a/.b.txt.part", and "b.txt", without a folder, gives ".b.txt.part".
std::string PartialCopyName(std::string_view target) {
  const std::size_t slash = target.rfind('/');
  const std::size_t leaf = slash == std::string_view::npos ? 0 : slash + 1;
  std::string name(target.substr(0, leaf));
  name += '.';
  name.append(target.substr(leaf));
  name += ".part";
  return name;
}

}  // namespace vantorel
