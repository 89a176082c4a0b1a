#pragma once
// Finishes committed file-move journals on a thread of its own: removes the
// uploads that were stored, flushes their folders (not the store root's
// ".upload", which the start-up sweeps) and empties the journal on disk,
// the flush that stands for the commit mark's. With `async_file_tran` a
// save answers once its files and main database are on disk and leaves
// this tail to the finisher; the journal stays locked
// until it is finished, so the start-up's recovery of another process leaves
// it alone, and one left by a kill is finished by the next start.
//
// A finished journal is emptied rather than deleted and kept, open and
// locked, for the next save of the same store (TakeEmptied): its name is on
// disk already, which spares that save the flush of the journal folder.
//
// The thread starts with the first journal handed over; the destructor
// finishes everything handed over before it returns, and deletes the kept
// journals.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filestores/file_move_journal.h"

namespace vantorel {

class FileMoveFinisher {
 public:
  FileMoveFinisher() = default;
  ~FileMoveFinisher();
  FileMoveFinisher(const FileMoveFinisher&) = delete;
  FileMoveFinisher& operator=(const FileMoveFinisher&) = delete;

  // Takes a journal whose commit mark is written (or whose main database
  // committed) and finishes it later. The journal's calls must outlive the
  // finisher, which may keep the journal.
  void Hand(std::unique_ptr<FileMoveJournal> journal);
  // Waits until every journal handed over so far is finished.
  void Drain();
  // A kept journal, begun and empty, that serves a save with these roots,
  // sources and calls; null when none is kept.
  std::unique_ptr<FileMoveJournal> TakeEmptied(const std::string& store_root, const std::string& upload_root,
                                               JournalSources sources, const NSquemot::FileMoveCalls& calls);

 private:
  void Run();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::unique_ptr<FileMoveJournal>> queue_;
  std::vector<std::unique_ptr<FileMoveJournal>> emptied_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace vantorel
