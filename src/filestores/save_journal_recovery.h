#pragma once
// The repair, at start-up and before any stored-file name is handed out, of
// the journals of file moves that saves left behind (file_move_journal.h).
// A journal whose lock is free belongs to a save that died:
// - with its commit mark, or with every target recorded in the main
//   database (the save died between the main commit and the mark), it is
//   finished: the sources are removed;
// - otherwise it is undone: each target that is the journalled file (same
//   inode) and each partial copy is removed, the sources stay.
// The journal is removed last, so a recovery that is itself killed runs
// again with the same result. Every path of a journal is acted on beneath
// the store root (targets) or the upload folder (sources) only; the sources
// of a journal of received uploads (kReceivedJournalSuffix) lie in the store
// root's ".upload", whatever upload folder is configured.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_moves.h"

namespace vantorel {

// Finished, undone and left journals ("finished undone left").
inline constexpr uint32_t kMsgSaveJournalsRecovered = 1000999;

// Asks the main database whether a stored name has its record.
class StoredNameRecords {
 public:
  StoredNameRecords() = default;
  StoredNameRecords(const StoredNameRecords&) = delete;
  StoredNameRecords& operator=(const StoredNameRecords&) = delete;
  // False when the database could not be asked.
  [[nodiscard]] virtual bool IsRecorded(std::string_view stored_name, bool& recorded) = 0;

 protected:
  ~StoredNameRecords() = default;
};

struct JournalRecoveryCounts {
  uint32_t finished = 0;
  uint32_t undone = 0;
  // Locked by a live save, or not repairable now (no upload folder, the
  // database not answering): left for the next start.
  uint32_t left = 0;
};

// Repairs every journal in the store root's journal folder. `upload_root`
// may be empty (no upload folder configured). 0 or the error number of the
// journal folder; a journal that cannot be repaired is counted as left.
[[nodiscard]] int RecoverSaveJournals(const std::string& store_root, const std::string& upload_root,
                                      StoredNameRecords& records, JournalRecoveryCounts& counts,
                                      const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls());

// What the recovery does with the content of one journal whose lock it holds:
// the decision and the removals, the journal file itself untouched. `store`
// and `uploads` are folder descriptors (-1: none).
enum class JournalRepair { kFinished, kUndone, kLeft };
JournalRepair RepairJournalContents(std::string_view bytes, int store, int uploads, StoredNameRecords& records,
                                    const NSquemot::FileMoveCalls& calls);

}  // namespace vantorel
