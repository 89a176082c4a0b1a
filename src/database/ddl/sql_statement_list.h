#pragma once
// An ordered list of generated SQL statements. Generators only ever append;
// the caller runs the texts in list order and then drops them.
#include <cstddef>
#include <string>
#include <vector>

namespace vantorel {

class SqlStatementList {
 public:
  SqlStatementList() = default;
  SqlStatementList(const SqlStatementList&) = delete;
  SqlStatementList& operator=(const SqlStatementList&) = delete;
  SqlStatementList(SqlStatementList&&) = default;
  SqlStatementList& operator=(SqlStatementList&&) = default;

  void Append(std::u16string text) { texts_.push_back(std::move(text)); }

  size_t Size() const { return texts_.size(); }
  bool Empty() const { return texts_.empty(); }
  const std::u16string& operator[](size_t position) const { return texts_[position]; }
  std::vector<std::u16string>::const_iterator begin() const { return texts_.begin(); }
  std::vector<std::u16string>::const_iterator end() const { return texts_.end(); }

  // Frees every text.
  void Clear() { texts_.clear(); }

 private:
  std::vector<std::u16string> texts_;
};

}  // namespace vantorel
