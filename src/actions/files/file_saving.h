#pragma once
// SaveFileToPath: writes the content of one `file` element of `save-file`,
// `save-files` or `send-request` to a path beneath the instance's roots
// (file_roots.h), as a plain file or as an entry of a zip archive, and writes
// its reply in the caller's mode:
// - single (`save-file`): the open element
//   <save-file type="ok" name="NAME" path="DIR"  (the dispatcher closes it);
// - external (`send-request`, a result flag given): <saved-as-file name=...
//   path=... ; a refusal clears the flag;
// - batch (`save-files`, a FileSaveBatch given): nothing; the batch collects a
//   record per plain file or archive, and the files are put in place only by
//   FileSaveBatch::Complete after the last file and the request's commit.
// A file replaces its target whole (staged_file.h): the target holds its old
// content or the new one, never a part.
//
// Refusals are written to the reply and answer true: "<save-file" or
// "<save-files" (nothing in the external mode), then
// ` type="error" descr="TEXT"` (the code-page refusal with ` name=` and
// ` path=` before `descr`), closed by a quote except in the external mode.
// Failures after the path was accepted leave the reply alone, put message
// 1002010 (folders), 1002011 (creating, zip work) or 1002012 (writing) with the
// requested path into `messages` and answer false.
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/files/file_content.h"
#include "actions/files/file_reply.h"
#include "actions/files/file_roots.h"
#include "actions/files/staged_file.h"
#include "actions/files/zip_writer.h"

namespace NSquemot {
class Buffer;
class GeneralLog;
}  // namespace NSquemot

namespace vantorel {

// What a save-files reply lists for one plain file or one archive.
struct SavedFileRecord {
  std::u16string name;
  std::u16string directory;  // the directory part, or an attached file's store path
};

// Who saves.
struct FileSaveCaller {
  FilePathCaller rules;
  int64_t key = 0;
  std::u16string_view display_name;
};

// The caller's side of `caller` (an unknown caller without one).
FileSaveCaller FileSaveCallerOf(const UserEntry* caller);

// What one save-files request carries from one file to the next.
class FileSaveBatch {
 public:
  FileSaveBatch() = default;
  FileSaveBatch(const FileSaveBatch&) = delete;
  FileSaveBatch& operator=(const FileSaveBatch&) = delete;

  // Puts every staged file in its place, in the order they came, after the
  // last file and the request's commit: false at the first that could not be
  // (message 1002012 with its path); the rest are dropped.
  [[nodiscard]] bool Complete(NSquemot::GeneralLog& messages);
  // Drops everything staged: no file of the batch appears.
  void Abandon();

  const std::vector<SavedFileRecord>& records() const { return records_; }
  // The written paths of the plain files ("/"-separated, root and path).
  const std::vector<std::u16string>& written_paths() const { return written_paths_; }
  bool archive_open() const { return archive_.is_open(); }

 private:
  friend class FileSaver;

  struct Staged {
    StagedFile file;
    std::u16string path;
  };

  std::vector<Staged> staged_;
  std::vector<SavedFileRecord> records_;
  std::vector<std::u16string> written_paths_;
  // The archive of the batch while it is open, and the requested path it was
  // opened at.
  ZipArchiveWriter archive_;
  std::unique_ptr<Staged> archive_file_;
};

// One file to save.
struct FileSaveCall {
  std::u16string_view path;  // as requested: the path attribute and the name
  FileContent content;
  int32_t code_page = 0;
  FileSaveCaller caller;
  std::optional<std::u16string_view> zip_entry;
  bool* result = nullptr;          // the external mode
  FileSaveBatch* batch = nullptr;  // the batch mode
  bool last_file = false;
};

// What the saving needs of the instance.
struct FileSaveRoom {
  FileRoots roots;
  NSquemot::GeneralLog* instance_log = nullptr;  // 1002014 goes there
  std::time_t (*clock)(std::time_t*) = &std::time;
  // The file calls the saving makes.
  const NSquemot::FileMoveCalls* calls = &NSquemot::SystemFileMoveCalls();
  // The instance's record of swept folders; null: every write sweeps.
  SweptFolders* swept_folders = nullptr;
};

// Saves one file as the header says.
[[nodiscard]] bool SaveFileToPath(const FileSaveRoom& room, NSquemot::GeneralLog& messages, NSquemot::Buffer& reply,
                                  const FileSaveCall& call);

}  // namespace vantorel
