/*
 * Lends connections as leases that return them through Release and GiveBack. Borrow takes an idle
 * connection or reserves a slot in open_ and runs the opener. Each lease carries the generation it
 * was borrowed under; Clear raises the pool's, so connections lent earlier are closed on return.
 */
#include "database/server_database_pool.h"

#include <string>
#include <utility>

#include "foundation/log/general_log.h"

namespace vantorel {

// Emptying the source's pool_ keeps its destructor from giving the same slot back a second time.
PooledDatabase::PooledDatabase(PooledDatabase&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)),
      database_(std::move(other.database_)),
      generation_(other.generation_),
      broken_(other.broken_) {}

PooledDatabase& PooledDatabase::operator=(PooledDatabase&& other) noexcept {
  if (this != &other) {
    // The connection held so far must go back first; overwriting it would destroy it without
    // lowering open_.
    Release();
    pool_ = std::exchange(other.pool_, nullptr);
    database_ = std::move(other.database_);
    generation_ = other.generation_;
    broken_ = other.broken_;
  }
  return *this;
}

void PooledDatabase::Release() {
  if (pool_ != nullptr) std::exchange(pool_, nullptr)->GiveBack(std::move(database_), generation_, broken_);
  database_.reset();
  broken_ = false;
}

// A capacity of 0 becomes 1, since otherwise no borrower could ever open a connection.
ServerDatabasePool::ServerDatabasePool(std::size_t capacity, std::chrono::milliseconds wait, Opener opener)
    : capacity_(capacity == 0 ? 1 : capacity), wait_(wait), opener_(std::move(opener)) {}

PooledDatabase ServerDatabasePool::Borrow(NSquemot::GeneralLog& log) {
  uint64_t generation = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool available = given_back_.wait_for(lock, wait_, [this] { return !idle_.empty() || open_ < capacity_; });
    if (!available) {
      lock.unlock();
      (void)log.LogText(kMsgPooledConnectionBusy, std::to_string(capacity_).c_str());
      return {};
    }
    // Read before the login, so a connection whose opening overlaps a Clear counts as outdated and
    // is closed on return.
    generation = generation_;
    if (!idle_.empty()) {
      std::unique_ptr<ServerDatabase> database = std::move(idle_.back());
      idle_.pop_back();
      return {this, std::move(database), generation};
    }
    ++open_;  // the slot is ours while the login runs without the lock
  }
  std::unique_ptr<ServerDatabase> database = opener_ ? opener_(log) : nullptr;
  if (database && database->IsConnected()) return {this, std::move(database), generation};
  // The failed connection is destroyed before its slot is freed, so that a waiter's new one does
  // not exceed the capacity.
  database.reset();
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    --open_;
  }
  given_back_.notify_one();
  return {};
}

void ServerDatabasePool::GiveBack(std::unique_ptr<ServerDatabase> database, uint64_t generation, bool broken) {
  std::unique_ptr<ServerDatabase> closing;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!broken && database && database->IsConnected() && generation == generation_) {
      idle_.push_back(std::move(database));
    } else {
      closing = std::move(database);
      --open_;
    }
  }
  given_back_.notify_one();
  // The session ends outside the lock: a disconnect waits for the server.
}

void ServerDatabasePool::Clear() {
  std::vector<std::unique_ptr<ServerDatabase>> closing;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing.swap(idle_);
    // With 5 open and 3 idle, open_ falls to 2; GiveBack subtracts those lent ones later.
    open_ -= closing.size();
    ++generation_;
  }
  // Several slots may come free at once, so all waiters are woken, not just one.
  given_back_.notify_all();
}

std::size_t ServerDatabasePool::OpenCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

std::size_t ServerDatabasePool::IdleCount() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return idle_.size();
}

}  // namespace vantorel
