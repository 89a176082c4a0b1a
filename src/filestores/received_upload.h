#pragma once
// Stores one file a browser uploaded in the default store. The bytes are
// written (or copied from a large body's temporary) into a file created
// exclusively in the hidden folder ".upload" of the store root, which a save
// transaction then moves to a new stored name through its journal: staged,
// recorded in tblfilestat and as the caller's file record in one main
// transaction, committed. A failure at any step removes what the file left;
// files stored before stay.
#include <cstdint>
#include <string>
#include <string_view>

#include "database/database.h"
#include "filestores/file_move_journal.h"
#include "foundation/log/general_log.h"
#include "platform/file_moves.h"

namespace vantorel {

class FileMoveFinisher;
class NumberedStoreManager;
class StagingThreads;
struct NewStoredFile;

enum class ReceivedUploadError : uint8_t {
  kNone,
  kCreate,    // the file could not be created (or named)
  kWrite,     // writing or staging it failed
  kDatabase,  // a record or the commit failed
};

struct ReceivedUpload {
  std::string_view data;
  // The text behind the sent name's last "."; the stored name takes it only
  // when it is an extension a stored name may have.
  std::u16string_view extension;
  int64_t user_key = 0;
  std::u16string_view sent_name;
  // The open file that holds `data` from `data_offset` (a large body's
  // temporary), or -1: the bytes are then copied inside the kernel and
  // measured with pread instead of being read through a mapping of that
  // file, page fault by page fault (`data` is read only where the kernel
  // cannot copy).
  int data_file = -1;
  uint64_t data_offset = 0;
};

// `main` takes the records inside a transaction of its own; `stored` gets
// the new name. The upload is answered once its bytes, journal, stored name
// and records are on disk, the bytes flushed while the journal and the
// stored name are. With a `finisher` (`async_file_tran`, as for a save) the
// finisher removes its file from ".upload" and empties its journal
// afterwards. With `staging` the journal and the stored name are staged on
// one of its kept threads.
[[nodiscard]] ReceivedUploadError StoreReceivedUpload(
    NumberedStoreManager& stores, Database& main, GeneralLog* log, const ReceivedUpload& upload, NewStoredFile& stored,
    const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls(), FileMoveFinisher* finisher = nullptr,
    StagingThreads* staging = nullptr);

// Removes every file of the store root's ".upload" that no live upload
// holds, at start-up after the journals are repaired: a committed upload's
// file is a second name of its stored file or already gone, and any other
// is of no further use (the upload was not answered as stored). Nothing but
// the uploads' own names is touched. 0 or the first error number.
[[nodiscard]] int SweepReceivedUploads(const std::string& store_root,
                                       const NSquemot::FileMoveCalls& calls = NSquemot::SystemFileMoveCalls());

}  // namespace vantorel
