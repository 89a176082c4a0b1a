#pragma once
// The records of a save's journal of file moves. A journal is a sequence of
// records, each a type byte, a 32-bit little-endian payload length, the
// payload and the complemented CRC-64 of everything before it in the record:
// - a planned move: the source's device and inode, the source path relative
//   to the upload folder and the target path relative to the store root (the
//   stored name), each a 16-bit length and UTF-8 bytes;
// - a staged copy: the index of its move and the device and inode of the
//   copy made beside the target;
// - the commit mark, without payload.
// A record that is cut short or fails its checksum ends the journal: a
// process killed while writing it never got further, so it and anything
// after it count as absent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// Where a file lives, to tell our own staged file from a stranger.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct JournalMove {
  FileIdentity source_identity;
  std::string source;  // beneath the upload folder
  std::string target;  // beneath the store root
  // The copy beside the target when the move crosses file systems.
  bool has_copy = false;
  FileIdentity copy_identity;
};

struct JournalContents {
  std::vector<JournalMove> moves;
  bool committed = false;
  // Bytes of whole, valid records.
  std::size_t valid_bytes = 0;
};

// The longest path a move record carries.
inline constexpr std::size_t kJournalPathLimit = 4096;

// Appends a record to `out`; false (nothing appended) when a path is empty
// or longer than the limit.
[[nodiscard]] bool AppendMoveRecord(std::string& out, const FileIdentity& source_identity, std::string_view source,
                                    std::string_view target);
void AppendCopyRecord(std::string& out, uint32_t move_index, const FileIdentity& copy_identity);
void AppendCommitRecord(std::string& out);

// What the whole records of `bytes` say. A copy record naming no earlier
// move, a second commit mark and any record after the commit mark end the
// journal like a torn record.
JournalContents ReadJournalRecords(std::string_view bytes);

// The name of the partial copy beside `target` (same folder, hidden).
std::string PartialCopyName(std::string_view target);

}  // namespace vantorel
