#pragma once
// Threads kept for the staging of saves (save_transaction.h): a commit hands
// its staging and flushes to one of them and writes its records meanwhile.
// A thread started for each commit costs its start and its first wake-up on
// the commit's path; a kept one waits for the next commit instead.
//
// A thread starts when a commit finds none idle, up to the limit; a commit
// that finds all of them busy at the limit gets no thread here (Run answers
// an invalid future) and starts one of its own, as without this object.
// The destructor finishes the work handed over and joins the threads.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vantorel {

class StagingThreads {
 public:
  // As many threads as uploads run at once by default.
  static constexpr std::size_t kDefaultLimit = 16;

  explicit StagingThreads(std::size_t limit = kDefaultLimit);
  ~StagingThreads();
  StagingThreads(const StagingThreads&) = delete;
  StagingThreads& operator=(const StagingThreads&) = delete;

  // Runs `work` on an idle kept thread, or on a new one while fewer than
  // the limit run; the future holds its answer. Invalid when every thread
  // is busy at the limit or none could be started.
  std::future<bool> Run(std::function<bool()> work);

  // The threads started so far.
  std::size_t thread_count() const;

 private:
  struct Job {
    std::function<bool()> work;
    std::promise<bool> answer;
  };

  void Serve();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;             // guarded by mutex_
  std::vector<std::thread> threads_;  // guarded by mutex_
  std::size_t idle_ = 0;              // guarded by mutex_
  bool stopping_ = false;             // guarded by mutex_
};

}  // namespace vantorel
