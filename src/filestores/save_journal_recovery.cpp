#include "filestores/save_journal_recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "filestores/file_move_journal.h"
#include "filestores/save_journal_files.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

// A journal holds at most a few thousand moves; anything longer is read up
// to this bound, the rest counting as torn.
constexpr std::size_t kJournalReadLimit = 64u << 20;

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Removes `leaf` of `folder` when it is the file `identity` (or, with none,
// whatever regular file it is); ENOENT counts as removed.
bool RemoveIf(int folder, const std::string& leaf, const FileIdentity* identity, const NSquemot::FileMoveCalls& calls) {
  FileIdentity found;
  if (!ReadIdentity(folder, leaf, found, true)) return errno == ENOENT;
  if (identity != nullptr && !(found == *identity)) return true;
  return calls.Unlink(folder, leaf.c_str()) == 0 || errno == ENOENT;
}

bool Undo(const JournalContents& contents, int store, const NSquemot::FileMoveCalls& calls) {
  bool all = true;
  for (const JournalMove& move : contents.moves) {
    std::string leaf;
    NSquemot::OwnedDescriptor folder(NSquemot::OpenParentBeneath(store, move.target, leaf));
    if (!folder.valid()) {
      // A target outside the store root was never staged by a save.
      all = all && (errno == ENOENT || errno == EXDEV || errno == EINVAL);
      continue;
    }
    // The partial copy was made exclusively by the save under a hidden name
    // that only it uses.
    all = RemoveIf(folder.get(), PartialCopyName(leaf), nullptr, calls) && all;
    all = RemoveIf(folder.get(), leaf, &move.source_identity, calls) && all;
    if (move.has_copy) all = RemoveIf(folder.get(), leaf, &move.copy_identity, calls) && all;
  }
  return all;
}

bool Finish(const JournalContents& contents, int uploads, const NSquemot::FileMoveCalls& calls) {
  bool all = true;
  for (const JournalMove& move : contents.moves) {
    std::string leaf;
    NSquemot::OwnedDescriptor folder(NSquemot::OpenParentBeneath(uploads, move.source, leaf));
    if (!folder.valid()) {
      all = all && (errno == ENOENT || errno == EXDEV || errno == EINVAL);
      continue;
    }
    // Only the journalled upload goes, never a later file of that name.
    all = RemoveIf(folder.get(), leaf, &move.source_identity, calls) && all;
    all = SyncFolder(folder.get(), calls) == 0 && all;
  }
  return all;
}

// The store's ".upload" as an O_PATH descriptor, made when it is missing
// (its files are then gone, which a finish takes as removed); -1 when it
// cannot be had.
int OpenReceivedFolder(int store) {
  const int folder = NSquemot::OpenBeneath(store, kUploadFolder, NSquemot::BeneathOpen::kPath);
  if (folder >= 0 || errno != ENOENT) return folder;
  const int made = NSquemot::MakeFolderBeneath(store, kUploadFolder, 0700);
  if (made != 0 && made != EEXIST) return -1;
  return NSquemot::OpenBeneath(store, kUploadFolder, NSquemot::BeneathOpen::kPath);
}

bool ReadWhole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[65536];
  while (bytes.size() < kJournalReadLimit) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace

JournalRepair RepairJournalContents(std::string_view bytes, int store, int uploads, StoredNameRecords& records,
                                    const NSquemot::FileMoveCalls& calls) {
  const JournalContents contents = ReadJournalRecords(bytes);
  bool finish = contents.committed;
  if (!finish && !contents.moves.empty()) {
    // The main commit decides: a save that died after it has every stored
    // name recorded, and its moves are kept.
    finish = true;
    for (const JournalMove& move : contents.moves) {
      bool recorded = false;
      if (!records.IsRecorded(move.target, recorded)) return JournalRepair::kLeft;
      if (!recorded) {
        finish = false;
        break;
      }
    }
  }
  if (finish) {
    if (uploads < 0) return JournalRepair::kLeft;
    return Finish(contents, uploads, calls) ? JournalRepair::kFinished : JournalRepair::kLeft;
  }
  if (store < 0) return JournalRepair::kLeft;
  return Undo(contents, store, calls) ? JournalRepair::kUndone : JournalRepair::kLeft;
}

int RecoverSaveJournals(const std::string& store_root, const std::string& upload_root, StoredNameRecords& records,
                        JournalRecoveryCounts& counts, const NSquemot::FileMoveCalls& calls) {
  NSquemot::OwnedDescriptor store(NSquemot::OpenFolder(store_root));
  if (!store.valid()) return errno;
  NSquemot::OwnedDescriptor uploads(upload_root.empty() ? -1 : NSquemot::OpenFolder(upload_root));
  std::vector<std::string> names;
  if (const int error = NSquemot::ListBeneath(store.get(), kJournalFolder, names); error != 0) {
    return error == ENOENT ? 0 : error;
  }
  NSquemot::OwnedDescriptor folder(NSquemot::OpenBeneath(store.get(), kJournalFolder, NSquemot::BeneathOpen::kPath));
  if (!folder.valid()) return errno;
  // The sources of a browser's upload lie in the store's own ".upload",
  // whatever upload folder is configured.
  NSquemot::OwnedDescriptor received;
  for (const std::string& name : names) {
    if (!EndsWith(name, kJournalSuffix) || name[0] == '.') continue;
    NSquemot::OwnedDescriptor journal(calls.OpenAt(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW, 0));
    if (!journal.valid()) {
      if (errno != ENOENT) ++counts.left;
      continue;
    }
    // A live save holds its journal's lock.
    if (calls.Flock(journal.get(), LOCK_EX | LOCK_NB) != 0) {
      ++counts.left;
      continue;
    }
    std::string bytes;
    if (!ReadWhole(journal.get(), bytes)) {
      ++counts.left;
      continue;
    }
    int sources = uploads.get();
    if (EndsWith(name, kReceivedJournalSuffix)) {
      if (!received.valid()) received.Reset(OpenReceivedFolder(store.get()));
      sources = received.get();
    }
    const JournalRepair repair = RepairJournalContents(bytes, store.get(), sources, records, calls);
    if (repair == JournalRepair::kLeft || calls.Unlink(folder.get(), name.c_str()) != 0) {
      ++counts.left;
      continue;
    }
    ++(repair == JournalRepair::kFinished ? counts.finished : counts.undone);
  }
  return 0;
}

}  // namespace vantorel
