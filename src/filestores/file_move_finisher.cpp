#include "filestores/file_move_finisher.h"

#include <utility>

namespace vantorel {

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
    (void)journal->Finish();
    journal.reset();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

}  // namespace vantorel
