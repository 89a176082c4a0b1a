#pragma once
// An administrator's row filter that gives one scripted answer to every
// count and records what it was asked.
#include <cstdint>
#include <utility>
#include <vector>

#include "documents/key_row_filter.h"

namespace vantorel::test_support {

class ScriptedRowFilter final : public KeyRowFilter {
 public:
  explicit ScriptedRowFilter(RowVisibility answer, std::int64_t user_key = 42) : answer_(answer), user_key_(user_key) {}
  RowVisibility CountKeyRows(const NodeDefinition& /*node*/, std::int64_t key, std::uint16_t role,
                             NSquemot::GeneralLog* /*sink*/) override {
    asked.emplace_back(key, role);
    return answer_;
  }
  std::int64_t UserKey() const override { return user_key_; }

  std::vector<std::pair<std::int64_t, std::uint16_t>> asked;  // key and role of each count

 private:
  RowVisibility answer_;
  std::int64_t user_key_;
};

}  // namespace vantorel::test_support
