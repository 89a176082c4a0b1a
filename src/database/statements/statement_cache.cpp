/*
 * Keeps prepared statements in a list ordered by use, with a hash index for lookup by text.
 * Insert, Remove and SetCapacity drop entries through Erase. Destroying an entry also unwatches
 * and frees its handle.
 */
#include "database/statements/statement_cache.h"

#include "database/statements/statement_watchdog.h"

namespace vantorel {

OwnedStatement::~OwnedStatement() {
  if (handle_ == SQL_NULL_HSTMT) return;
  (void)StatementWatchdog::Instance().Unwatch(handle_);  // false for a statement without a time-out
  api_->FreeHandle(SQL_HANDLE_STMT, handle_);
}

StatementCache::Entry* StatementCache::Find(std::u16string_view text) {
  auto it = index_.find(text);
  if (it == index_.end()) return nullptr;
  // Splicing relinks the node without moving it, so the iterator held in the index stays valid.
  entries_.splice(entries_.begin(), entries_, it->second);
  return &*it->second;
}

// Call only after Find has missed, since a second entry would take over the index slot of the
// first.
StatementCache::Entry& StatementCache::Insert(std::u16string_view text, SQLHSTMT handle) {
  while (!entries_.empty() && entries_.size() >= capacity_) Erase(std::prev(entries_.end()));
  entries_.emplace_front(*api_, text, handle);
  index_[entries_.front().text] = entries_.begin();
  return entries_.front();
}

void StatementCache::Remove(SQLHSTMT handle) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->statement.handle() == handle) {
      Erase(it);
      return;
    }
  }
}

void StatementCache::Clear() {
  index_.clear();
  entries_.clear();
}

void StatementCache::SetCapacity(size_t capacity) {
  capacity_ = capacity;
  while (entries_.size() > capacity_) Erase(std::prev(entries_.end()));
}

void StatementCache::Erase(std::list<Entry>::iterator entry) {
  // Goes first, because the index key views the text that dies with the entry.
  index_.erase(entry->text);
  entries_.erase(entry);
}

}  // namespace vantorel
