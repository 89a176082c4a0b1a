#include "filestores/file_move_finisher.h"

#include <algorithm>
#include <utility>

namespace vantorel {
namespace {

// As many journals as uploads run at once by default; a finished journal
// past them is deleted.
constexpr std::size_t kKeptJournalLimit = 16;

}  // namespace

FileMoveFinisher::~FileMoveFinisher() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void FileMoveFinisher::Hand(std::unique_ptr<FileMoveJournal> journal) {
  if (!journal) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(journal));
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
}

void FileMoveFinisher::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

std::unique_ptr<FileMoveJournal> FileMoveFinisher::TakeEmptied(const std::string& store_root,
                                                               const std::string& upload_root, JournalSources sources,
                                                               const NSquemot::FileMoveCalls& calls) {
  std::unique_ptr<FileMoveJournal> journal;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto found = std::find_if(emptied_.begin(), emptied_.end(), [&](const auto& kept) {
      return kept->Serves(store_root, upload_root, sources, calls);
    });
    if (found == emptied_.end()) return nullptr;
    journal = std::move(*found);
    emptied_.erase(found);
  }
  // One whose folders were replaced is deleted where it lies.
  if (!journal->StillNamed()) journal.reset();
  return journal;
}

void FileMoveFinisher::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and everything finished
    std::unique_ptr<FileMoveJournal> journal = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    // What fails here is left in the journal for the next start.
    (void)journal->Finish(FinishedJournal::kEmpty);
    lock.lock();
    if (journal->is_open() && emptied_.size() < kKeptJournalLimit) emptied_.push_back(std::move(journal));
    lock.unlock();
    journal.reset();  // one not kept deletes its name
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace vantorel
