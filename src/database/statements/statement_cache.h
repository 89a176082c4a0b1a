#pragma once
// The prepared statements one connection keeps for the texts it sends again
// and again: each text has its own statement handle, prepared once, so that
// running it again is bind and execute. The cache holds at most `capacity`
// texts and lets the one used least recently go when a new one needs room.
//
// Only Database uses it, on its own thread; the handles are freed (and
// forgotten by the statement watchdog first) when an entry goes, so the
// cache must be cleared before its connection is.
#include <sql.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>

#include "database/odbc/odbc_api.h"

namespace vantorel {

// A statement handle that frees itself; the watchdog forgets it first.
class OwnedStatement {
 public:
  OwnedStatement(const OdbcApi& api, SQLHSTMT handle) : api_(&api), handle_(handle) {}
  ~OwnedStatement();
  OwnedStatement(const OwnedStatement&) = delete;
  OwnedStatement& operator=(const OwnedStatement&) = delete;

  SQLHSTMT handle() const { return handle_; }

 private:
  const OdbcApi* api_;
  SQLHSTMT handle_;
};

class StatementCache {
 public:
  static constexpr size_t kDefaultCapacity = 32;

  struct Entry {
    Entry(const OdbcApi& api, std::u16string_view sql, SQLHSTMT handle) : text(sql), statement(api, handle) {}

    const std::u16string text;
    OwnedStatement statement;
    // SQLPrepare succeeded on the handle.
    bool prepared = false;
    // Parameters the last execution bound (they stay bound until replaced).
    size_t bound_parameters = 0;
  };

  explicit StatementCache(const OdbcApi* api) : api_(api) {}
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // The entry of `text`, now the one used most recently; null when none.
  Entry* Find(std::u16string_view text);
  // Takes `handle` into the cache as the entry of `text`, used most recently,
  // after letting the least recently used entry go when the cache is full.
  // The capacity must not be 0.
  Entry& Insert(std::u16string_view text, SQLHSTMT handle);
  // Lets the entry holding `handle` go; nothing when none does.
  void Remove(SQLHSTMT handle);
  void Clear();

  size_t size() const { return entries_.size(); }
  size_t capacity() const { return capacity_; }
  // Lets the least recently used entries go down to the new capacity.
  void SetCapacity(size_t capacity);

 private:
  void Erase(std::list<Entry>::iterator entry);

  const OdbcApi* api_;
  size_t capacity_ = kDefaultCapacity;
  std::list<Entry> entries_;  // the most recently used first
  // By text; the keys view the entries' own texts, which list nodes keep in
  // place.
  std::unordered_map<std::u16string_view, std::list<Entry>::iterator> index_;
};

}  // namespace vantorel
