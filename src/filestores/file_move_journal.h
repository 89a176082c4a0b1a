#pragma once
// The file moves of one save, journalled so that an upload joins its store
// only when the main database commits, a failed save leaves every upload
// where it was, and a process killed at any instant is repaired at the next
// start (save_journal_recovery.h).
//
// The journal is a file of its own in ".txn" beneath the store root (the
// store's scan skips names beginning with "."), created exclusively with mode
// 0600 and flock'ed while this object lives. A move is journalled and
// flushed before the disk is touched; staging then makes the target a hard
// link of the source, or, across file systems, a flushed copy beside the
// target renamed into place without replacing. The source stays untouched
// until the commit mark is written (and, finished with kRemove, flushed).
// Every system call goes through the file layer's call table, which tests
// replace to fail or kill at a chosen call.
//
// Paths are opened beneath their roots: sources beneath the upload folder
// (or the store root's ".upload"), targets and the journal beneath the store
// root.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filestores/save_journal_records.h"
#include "platform/file_moves.h"
#include "platform/owned_descriptor.h"

namespace vantorel {

inline constexpr const char* kJournalFolder = ".txn";
inline constexpr const char* kJournalSuffix = ".txn";
// The hidden folder of the store root that holds what browsers upload until
// its save takes it into the store (received_upload.h).
inline constexpr const char* kUploadFolder = ".upload";
// The journals whose sources lie there end in this (and so in the suffix
// above), so that the start-up's recovery looks for their sources there.
inline constexpr const char* kReceivedJournalSuffix = ".upload.txn";

// Where the sources of a journal's moves lie.
enum class JournalSources : uint8_t {
  kUploadFolder,    // the upload folder given
  kReceivedFolder,  // the store root's ".upload"
};

// When the commit mark reaches the disk.
enum class CommitMarkFlush : uint8_t {
  kNow,       // before MarkCommitted returns
  kByFinish,  // by Finish deleting the journal, before any source is removed;
              // an emptied journal's flush stands for it
};

// Who flushes the data of a source a move links into place.
enum class SourceData : uint8_t {
  kUnflushed,        // SyncStaged flushes the linked file
  kFlushedByWriter,  // its writer flushes it before the main commit
};

// What Finish does with the journal file once the moves are finished.
enum class FinishedJournal : uint8_t {
  kRemove,  // deletes it
  kEmpty,   // empties it on disk and keeps it open and locked for another save
};

class FileMoveJournal {
 public:
  // Both roots are folders (UTF-8); nothing is opened yet. With
  // kReceivedFolder `upload_root` is not used.
  FileMoveJournal(std::string store_root, std::string upload_root,
                  const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls(),
                  JournalSources sources = JournalSources::kUploadFolder);
  // An uncommitted journal is rolled back, a committed one finished.
  ~FileMoveJournal();
  FileMoveJournal(const FileMoveJournal&) = delete;
  FileMoveJournal& operator=(const FileMoveJournal&) = delete;

  // Opens both roots and creates the locked journal: 0 or the error number.
  // A journal kept open by Finish (FinishedJournal::kEmpty) is begun
  // already: its name reached the disk when it was created.
  [[nodiscard]] int Begin();
  bool is_open() const { return journal_.valid(); }

  // Journals the move of `source` (beneath the upload folder, a regular
  // file) to `target` (beneath the store root, a new name) without flushing;
  // 0 or the error number (EXDEV for a path leading out of its root). With
  // kFlushedByWriter the writer of the source flushes its data beside the
  // journal's flushes, and SyncStaged flushes only the folder of its link.
  [[nodiscard]] int Plan(std::string_view source, std::string_view target, SourceData data = SourceData::kUnflushed);
  // Flushes what was journalled.
  [[nodiscard]] int SyncJournal();
  // Makes the target of the planned move `index`; the source stays.
  [[nodiscard]] int Stage(std::size_t index);
  // Flushes every staged file (but a linked one its writer flushes) and the
  // folders holding them.
  [[nodiscard]] int SyncStaged();
  // Journals the commit mark and flushes it now or leaves it to Finish:
  // from here on the moves are finished, never undone. Only once the main database has
  // committed: until the mark is on disk the recovery learns the outcome
  // from the stored names' records there.
  [[nodiscard]] int MarkCommitted(CommitMarkFlush flush = CommitMarkFlush::kNow);
  // After the commit mark: removes the sources and deletes or empties the
  // journal. Deleting it, the mark is flushed first if it is not on disk
  // yet, and the sources' folders before the journal goes; emptying it, the
  // emptiness's flush takes the mark's place (below). The folders of
  // sources in the store root's ".upload" are not flushed: a removal a
  // power cut undoes leaves a file there that the start-up's sweep removes.
  // Answers the first error met; the rest is done anyway, and what is left
  // the next start finishes. A mark that cannot be flushed leaves
  // everything, the journal closed, to the next start.
  int Finish(FinishedJournal end = FinishedJournal::kRemove);
  // Before the commit mark: removes every staged target and partial copy of
  // this journal, then the journal.
  int Rollback();

  // Whether this emptied journal may serve a save with these roots, sources
  // and calls (cheap: no system call).
  bool Serves(const std::string& store_root, const std::string& upload_root, JournalSources sources,
              const NSquemot::FileMoveCalls& calls) const;
  // Whether the roots and the journal are still the files the paths name: a
  // journal in a folder no longer at its store root's ".txn" would escape
  // the start-up's recovery.
  bool StillNamed() const;

  std::size_t move_count() const { return moves_.size(); }
  bool committed() const { return committed_; }
  // The journal's path beneath the store root.
  const std::string& journal_name() const { return journal_name_; }

 private:
  struct Move {
    FileIdentity source_identity;
    NSquemot::OwnedDescriptor source_folder;  // O_PATH
    std::string source_leaf;
    NSquemot::OwnedDescriptor target_folder;  // O_PATH
    std::string target_leaf;
    bool staged = false;
    bool copied = false;
    bool flushed_by_writer = false;
  };

  int Append(const std::string& records);
  int Sync(int fd);
  int CopyAcross(std::size_t index, Move& move);
  int Empty();
  void Close();

  std::string store_root_;
  std::string upload_root_;
  const NSquemot::FileMoveCalls& calls_;
  JournalSources sources_;
  NSquemot::OwnedDescriptor store_folder_;
  NSquemot::OwnedDescriptor upload_folder_;
  NSquemot::OwnedDescriptor journal_folder_;
  NSquemot::OwnedDescriptor journal_;
  std::string journal_name_;
  std::string journal_leaf_;
  uint64_t journal_size_ = 0;
  std::vector<Move> moves_;
  bool committed_ = false;
  bool mark_unflushed_ = false;
};

}  // namespace vantorel
