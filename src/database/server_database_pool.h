#pragma once
// A bounded set of connections to one database that request paths borrow
// for a short piece of work and give back, so that a busy endpoint pays
// neither a login nor a new server session per request. At most `capacity`
// connections exist at once; a borrower that finds them all lent waits for
// one to come back, within a bound. The pool outlives every lease it hands
// out.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "database/server_database.h"

namespace vantorel {

// Every pooled connection was lent out for longer than the borrower could
// wait; detail: how many the pool holds.
inline constexpr uint32_t kMsgPooledConnectionBusy = 1000991;

class ServerDatabasePool;

// One borrowed connection; given back when the lease ends. A connection that
// saw a failure is marked broken and closed instead of lent again, so that no
// borrower inherits a half-finished statement or transaction.
class PooledDatabase {
 public:
  PooledDatabase() = default;
  PooledDatabase(PooledDatabase&& other) noexcept;
  PooledDatabase& operator=(PooledDatabase&& other) noexcept;
  PooledDatabase(const PooledDatabase&) = delete;
  PooledDatabase& operator=(const PooledDatabase&) = delete;
  ~PooledDatabase() { Release(); }

  explicit operator bool() const { return database_ != nullptr; }
  ServerDatabase& operator*() const { return *database_; }
  ServerDatabase* operator->() const { return database_.get(); }
  void MarkBroken() { broken_ = true; }
  // Gives the connection back now; the lease is empty afterwards.
  void Release();

 private:
  friend class ServerDatabasePool;
  PooledDatabase(ServerDatabasePool* pool, std::unique_ptr<ServerDatabase> database, uint64_t generation)
      : pool_(pool), database_(std::move(database)), generation_(generation) {}

  ServerDatabasePool* pool_ = nullptr;
  std::unique_ptr<ServerDatabase> database_;
  uint64_t generation_ = 0;
  bool broken_ = false;
};

class ServerDatabasePool {
 public:
  // Makes a new connection; null or not connected when it cannot (its
  // errors went to the log).
  using Opener = std::function<std::unique_ptr<ServerDatabase>(NSquemot::GeneralLog& log)>;

  ServerDatabasePool(std::size_t capacity, std::chrono::milliseconds wait, Opener opener);
  ServerDatabasePool(const ServerDatabasePool&) = delete;
  ServerDatabasePool& operator=(const ServerDatabasePool&) = delete;
  ~ServerDatabasePool() = default;

  // An idle connection, else a new one while fewer than the capacity exist,
  // else the first one given back within the wait. Empty when none could be
  // had: the opener's errors, or kMsgPooledConnectionBusy, went to `log`.
  PooledDatabase Borrow(NSquemot::GeneralLog& log);
  // Closes the idle connections; those lent now are closed when they come
  // back (the settings they were opened with may be gone).
  void Clear();

  std::size_t OpenCount() const;
  std::size_t IdleCount() const;

 private:
  friend class PooledDatabase;
  void GiveBack(std::unique_ptr<ServerDatabase> database, uint64_t generation, bool broken);

  const std::size_t capacity_;
  const std::chrono::milliseconds wait_;
  const Opener opener_;
  mutable std::mutex mutex_;
  std::condition_variable given_back_;
  // The most recently used first out, so that the warmest sessions serve and
  // the others stay idle. Guarded by mutex_, as are the two counters below.
  std::vector<std::unique_ptr<ServerDatabase>> idle_;
  std::size_t open_ = 0;  // idle, lent and being opened
  uint64_t generation_ = 0;
};

}  // namespace vantorel
