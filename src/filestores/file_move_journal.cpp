#include "filestores/file_move_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include "filestores/save_journal_files.h"
#include "platform/open_beneath.h"

namespace vantorel {
namespace {

constexpr int kNameAttempts = 8;

std::string RandomJournalLeaf(JournalSources sources) {
  uint64_t random = 0;
  if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) random = 0;
  char text[64];
  std::snprintf(text, sizeof text, "%d-%016llx%s", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(random),
                sources == JournalSources::kReceivedFolder ? kReceivedJournalSuffix : kJournalSuffix);
  return text;
}

}  // namespace

FileMoveJournal::FileMoveJournal(std::string store_root, std::string upload_root, const NSquemot::FileMoveCalls& calls,
                                 JournalSources sources)
    : store_root_(std::move(store_root)), upload_root_(std::move(upload_root)), calls_(calls), sources_(sources) {}

FileMoveJournal::~FileMoveJournal() {
  if (!journal_.valid()) return;
  if (committed_) {
    (void)Finish();
  } else {
    (void)Rollback();
  }
}

int FileMoveJournal::Begin() {
  if (journal_.valid()) return 0;
  store_folder_.Reset(NSquemot::OpenFolder(store_root_));
  if (!store_folder_.valid()) return errno;
  if (sources_ == JournalSources::kReceivedFolder) {
    upload_folder_.Reset(NSquemot::OpenBeneath(store_folder_.get(), kUploadFolder, NSquemot::BeneathOpen::kPath));
    if (!upload_folder_.valid()) return errno;
  } else {
    upload_folder_.Reset(upload_root_.empty() ? -1 : NSquemot::OpenFolder(upload_root_));
    if (!upload_root_.empty() && !upload_folder_.valid()) return errno;
  }
  const int made = ::mkdirat(store_folder_.get(), kJournalFolder, 0700);
  if (made != 0 && errno != EEXIST) return errno;
  journal_folder_.Reset(NSquemot::OpenBeneath(store_folder_.get(), kJournalFolder, NSquemot::BeneathOpen::kPath));
  if (!journal_folder_.valid()) return errno;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string leaf = RandomJournalLeaf(sources_);
    const int fd = calls_.OpenAt(journal_folder_.get(), leaf.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    journal_.Reset(fd);
    journal_leaf_ = std::move(leaf);
    journal_name_ = std::string(kJournalFolder) + "/" + journal_leaf_;
    int error = calls_.Flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    // The journal's name must be on disk before any file is touched, or a
    // power cut could leave staged files that no journal names: the folder
    // holding it is flushed, and the store's folder too when ".txn" is new.
    if (error == 0) error = SyncFolder(journal_folder_.get(), calls_);
    if (error == 0 && made == 0) error = SyncFolder(store_folder_.get(), calls_);
    if (error != 0) {
      (void)calls_.Unlink(journal_folder_.get(), journal_leaf_.c_str());
      journal_.Reset(-1);
      return error;
    }
    return 0;
  }
  return EEXIST;
}

int FileMoveJournal::Append(const std::string& records) {
  std::size_t done = 0;
  while (done < records.size()) {
    const ssize_t wrote = calls_.Write(journal_.get(), records.data() + done, records.size() - done,
                                       static_cast<off_t>(journal_size_ + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return wrote < 0 ? errno : EIO;
    done += static_cast<std::size_t>(wrote);
  }
  journal_size_ += records.size();
  return 0;
}

int FileMoveJournal::Sync(int fd) { return calls_.Fsync(fd) == 0 ? 0 : errno; }

int FileMoveJournal::Plan(std::string_view source, std::string_view target, SourceData data) {
  if (!journal_.valid() || committed_) return EINVAL;
  if (!upload_folder_.valid()) return ENOENT;
  Move move;
  move.flushed_by_writer = data == SourceData::kFlushedByWriter;
  move.source_folder.Reset(NSquemot::OpenParentBeneath(upload_folder_.get(), source, move.source_leaf));
  if (!move.source_folder.valid()) return errno;
  move.target_folder.Reset(NSquemot::OpenParentBeneath(store_folder_.get(), target, move.target_leaf));
  if (!move.target_folder.valid()) return errno;
  if (!ReadIdentity(move.source_folder.get(), move.source_leaf, move.source_identity, true)) return errno;
  std::string record;
  if (!AppendMoveRecord(record, move.source_identity, source, target)) return ENAMETOOLONG;
  if (const int error = Append(record); error != 0) return error;
  moves_.push_back(std::move(move));
  return 0;
}

int FileMoveJournal::SyncJournal() { return journal_.valid() ? Sync(journal_.get()) : EINVAL; }

int FileMoveJournal::Stage(std::size_t index) {
  if (index >= moves_.size() || committed_) return EINVAL;
  Move& move = moves_[index];
  if (move.staged) return 0;
  if (calls_.Link(move.source_folder.get(), move.source_leaf.c_str(), move.target_folder.get(),
                  move.target_leaf.c_str()) != 0) {
    if (errno != EXDEV) return errno;
    return CopyAcross(index, move);
  }
  move.staged = true;
  // The name may have been swapped for another file between the check and
  // the link: what was linked must be the journalled file.
  FileIdentity linked;
  if (!ReadIdentity(move.target_folder.get(), move.target_leaf, linked, true) || !(linked == move.source_identity)) {
    (void)calls_.Unlink(move.target_folder.get(), move.target_leaf.c_str());
    move.staged = false;
    return EXDEV;
  }
  return 0;
}

int FileMoveJournal::CopyAcross(std::size_t index, Move& move) {
  NSquemot::OwnedDescriptor from(
      calls_.OpenAt(move.source_folder.get(), move.source_leaf.c_str(), O_RDONLY | O_NOFOLLOW, 0));
  if (!from.valid()) return errno;
  FileIdentity opened;
  if (!ReadIdentity(from.get(), opened) || !(opened == move.source_identity)) return EXDEV;
  const std::string partial = PartialCopyName(move.target_leaf);
  NSquemot::OwnedDescriptor to(
      calls_.OpenAt(move.target_folder.get(), partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0640));
  if (!to.valid()) return errno;
  const auto fail = [&](int error) {
    (void)calls_.Unlink(move.target_folder.get(), partial.c_str());
    return error;
  };
  FileIdentity copy;
  if (!ReadIdentity(to.get(), copy)) return fail(errno);
  std::string record;
  AppendCopyRecord(record, static_cast<uint32_t>(index), copy);
  if (int error = Append(record); error != 0) return fail(error);
  if (int error = Sync(journal_.get()); error != 0) return fail(error);
  struct stat status {};
  if (::fstat(from.get(), &status) != 0) return fail(errno);
  if (int error = NSquemot::CopyMoveContent(from.get(), to.get(), status.st_size, calls_); error != 0) {
    return fail(error);
  }
  if (int error = Sync(to.get()); error != 0) return fail(error);
  if (calls_.Rename(move.target_folder.get(), partial.c_str(), move.target_folder.get(), move.target_leaf.c_str(),
                    RENAME_NOREPLACE) != 0) {
    return fail(errno);
  }
  move.staged = true;
  move.copied = true;
  return 0;
}

int FileMoveJournal::SyncStaged() {
  std::set<std::pair<uint64_t, uint64_t>> folders;
  for (Move& move : moves_) {
    if (!move.staged) continue;
    if (!move.copied && !move.flushed_by_writer) {
      // A linked upload shares the source's data, which its writer may not
      // have flushed.
      NSquemot::OwnedDescriptor file(
          calls_.OpenAt(move.target_folder.get(), move.target_leaf.c_str(), O_RDONLY | O_NOFOLLOW, 0));
      if (!file.valid()) return errno;
      if (const int error = Sync(file.get()); error != 0) return error;
    }
    FileIdentity folder;
    if (!ReadIdentity(move.target_folder.get(), folder)) return errno;
    if (!folders.insert({folder.device, folder.inode}).second) continue;
    if (const int error = SyncFolder(move.target_folder.get(), calls_); error != 0) return error;
  }
  return 0;
}

int FileMoveJournal::MarkCommitted(CommitMarkFlush flush) {
  if (!journal_.valid()) return EINVAL;
  std::string record;
  AppendCommitRecord(record);
  if (const int error = Append(record); error != 0) return error;
  // Left for Finish, the flush is off the saving thread's path. That holds
  // as much: the main database has committed, and a mark lost to a power
  // cut is made good by the recovery, which finds every target recorded
  // there and finishes the journal, removing what is left of the sources.
  if (flush == CommitMarkFlush::kNow) {
    if (const int error = Sync(journal_.get()); error != 0) return error;
  } else {
    mark_unflushed_ = true;
  }
  committed_ = true;
  return 0;
}

int FileMoveJournal::Finish(FinishedJournal end) {
  if (!journal_.valid()) return 0;
  // An emptied journal's flush makes the mark needless: a power cut before
  // it finds the moves without a mark, and the recovery learns from the
  // stored names' records in main that they were committed, whether their
  // sources are gone already or not.
  if (mark_unflushed_ && end == FinishedJournal::kRemove) {
    if (const int error = Sync(journal_.get()); error != 0) {
      Close();
      return error;
    }
    mark_unflushed_ = false;
  }
  int first = 0;
  for (Move& move : moves_) {
    if (calls_.Unlink(move.source_folder.get(), move.source_leaf.c_str()) != 0 && errno != ENOENT && first == 0) {
      first = errno;
    }
  }
  // Each folder once, after the last removal from it.
  std::set<std::pair<uint64_t, uint64_t>> folders;
  for (Move& move : moves_) {
    if (sources_ == JournalSources::kReceivedFolder) break;
    FileIdentity folder;
    if (ReadIdentity(move.source_folder.get(), folder) && folders.insert({folder.device, folder.inode}).second) {
      if (const int error = SyncFolder(move.source_folder.get(), calls_); error != 0 && first == 0) first = error;
    }
  }
  // A journal left by a failure here is finished by the next start.
  if (first == 0 && end == FinishedJournal::kEmpty && Empty() == 0) return 0;
  if (first == 0 && calls_.Unlink(journal_folder_.get(), journal_leaf_.c_str()) != 0) first = errno;
  Close();
  return first;
}

// The next save writes its records from the journal's start. The emptiness
// is flushed before that: were the finished records still on disk at a
// power cut before the next save's first flush, its records could lie over
// theirs, half old and half new. Emptied on disk, the journal holds after a
// crash what a new one would: nothing, or what the next save wrote and
// flushed, up to a record cut short, which ends the journal. An empty
// journal is removed by the recovery with nothing undone.
int FileMoveJournal::Empty() {
  if (calls_.Truncate(journal_.get(), 0) != 0) return errno;
  if (const int error = Sync(journal_.get()); error != 0) return error;
  journal_size_ = 0;
  moves_.clear();
  committed_ = false;
  mark_unflushed_ = false;
  return 0;
}

bool FileMoveJournal::Serves(const std::string& store_root, const std::string& upload_root, JournalSources sources,
                             const NSquemot::FileMoveCalls& calls) const {
  return journal_.valid() && !committed_ && moves_.empty() && sources == sources_ && &calls == &calls_ &&
         store_root == store_root_ && (sources == JournalSources::kReceivedFolder || upload_root == upload_root_);
}

bool FileMoveJournal::StillNamed() const {
  const auto same = [](int held, int found) {
    FileIdentity held_identity;
    FileIdentity found_identity;
    return found >= 0 && ReadIdentity(held, held_identity) && ReadIdentity(found, found_identity) &&
           held_identity == found_identity;
  };
  const NSquemot::OwnedDescriptor store(NSquemot::OpenFolder(store_root_));
  if (!same(store_folder_.get(), store.get())) return false;
  const NSquemot::OwnedDescriptor folder(
      NSquemot::OpenBeneath(store.get(), kJournalFolder, NSquemot::BeneathOpen::kPath));
  if (!same(journal_folder_.get(), folder.get())) return false;
  FileIdentity named;
  FileIdentity open;
  if (!ReadIdentity(folder.get(), journal_leaf_, named, true) || !ReadIdentity(journal_.get(), open) ||
      !(named == open)) {
    return false;
  }
  if (!upload_folder_.valid()) return upload_root_.empty() || sources_ == JournalSources::kReceivedFolder;
  const NSquemot::OwnedDescriptor uploads(
      sources_ == JournalSources::kReceivedFolder
          ? NSquemot::OpenBeneath(store.get(), kUploadFolder, NSquemot::BeneathOpen::kPath)
          : NSquemot::OpenFolder(upload_root_));
  return same(upload_folder_.get(), uploads.get());
}

int FileMoveJournal::Rollback() {
  if (!journal_.valid()) return 0;
  int first = 0;
  for (Move& move : moves_) {
    const std::string partial = PartialCopyName(move.target_leaf);
    if (calls_.Unlink(move.target_folder.get(), partial.c_str()) != 0 && errno != ENOENT && first == 0) first = errno;
    if (!move.staged) continue;
    if (calls_.Unlink(move.target_folder.get(), move.target_leaf.c_str()) != 0 && errno != ENOENT && first == 0) {
      first = errno;
    } else {
      move.staged = false;
    }
  }
  if (first == 0 && calls_.Unlink(journal_folder_.get(), journal_leaf_.c_str()) != 0) first = errno;
  Close();
  return first;
}

void FileMoveJournal::Close() {
  journal_.Reset(-1);
  moves_.clear();
  mark_unflushed_ = false;
}

}  // namespace vantorel
