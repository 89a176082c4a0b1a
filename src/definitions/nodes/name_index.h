#pragma once
// A map from a UTF-16 name to a borrowed object that hashes with the CRC-64
// key hash, is looked up by a string view without building a key, and walks
// its entries in the order they were inserted (the generated views list the
// fields so).
#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/crypto/string_key_hash.h"

namespace vantorel {

template <typename T>
class NameIndex {
 public:
  struct Entry {
    std::u16string name;
    T* value;
  };
  using const_iterator = typename std::list<Entry>::const_iterator;

  NameIndex() = default;
  NameIndex(const NameIndex&) = delete;
  NameIndex& operator=(const NameIndex&) = delete;

  // Enters the name unless it is there already; true when entered.
  [[nodiscard]] bool Insert(std::u16string_view name, T* value) {
    if (index_.find(name) != index_.end()) return false;
    entries_.push_back(Entry{std::u16string(name), value});
    auto last = std::prev(entries_.end());
    // The key views the name inside the list node, which never moves.
    index_.emplace(std::u16string_view(last->name), last);
    return true;
  }

  // The object entered under the name, or null.
  T* Find(std::u16string_view name) const {
    auto found = index_.find(name);
    return found == index_.end() ? nullptr : found->second->value;
  }

  // Removes the entry of the name only when it holds `value`; true when removed.
  bool EraseIfRefersTo(std::u16string_view name, const T* value) {
    auto found = index_.find(name);
    if (found == index_.end() || found->second->value != value) return false;
    auto entry = found->second;
    index_.erase(found);
    entries_.erase(entry);
    return true;
  }

  void Clear() {
    index_.clear();
    entries_.clear();
  }

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::list<Entry> entries_;
  std::unordered_map<std::u16string_view, typename std::list<Entry>::iterator, NSquemot::Crc64KeyHash> index_;
};

}  // namespace vantorel
