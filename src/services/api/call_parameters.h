#pragma once
// The parameters of one service call, handed to its templates: UTF-16 names
// and values in the order they were added. A name keeps the value it was
// first given; later values of that name are dropped.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorel {

class CallParameters {
 public:
  using Entry = std::pair<std::u16string, std::u16string>;

  // False, keeping the first value, when `name` is there already.
  bool Add(std::u16string_view name, std::u16string_view value);
  // Null when absent.
  const std::u16string* Find(std::u16string_view name) const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  // A call has a handful of parameters: a scan beats a map.
  std::vector<Entry> entries_;
};

}  // namespace vantorel
