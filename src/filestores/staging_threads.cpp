#include "filestores/staging_threads.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vantorel {

StagingThreads::StagingThreads(std::size_t limit) : limit_(limit) {}

StagingThreads::~StagingThreads() {
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& thread : threads) thread.join();
}

std::future<bool> StagingThreads::Run(std::function<bool()> work) {
  Job job{std::move(work), {}};
  std::future<bool> answer = job.answer.get_future();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return {};
    // Every idle thread is spoken for by the work queued before: this one
    // needs a thread of its own.
    if (idle_ <= queue_.size()) {
      if (threads_.size() >= limit_) return {};
      try {
        threads_.emplace_back([this] { Serve(); });
      } catch (const std::system_error&) {
        return {};
      }
    }
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
  return answer;
}

std::size_t StagingThreads::thread_count() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void StagingThreads::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_;
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and nothing left to run
    Job job = std::move(queue_.front());
    queue_.pop_front();
    --idle_;
    lock.unlock();
    bool done = false;
    std::exception_ptr failure;
    try {
      done = job.work();
    } catch (...) {
      failure = std::current_exception();
    }
    // Idle again before the caller learns the answer, so that its next
    // commit finds this thread free instead of starting another.
    lock.lock();
    ++idle_;
    lock.unlock();
    if (failure) {
      job.answer.set_exception(failure);
    } else {
      job.answer.set_value(done);
    }
    lock.lock();
  }
}

}  // namespace vantorel
