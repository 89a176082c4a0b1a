#pragma once
// The admin filter of one caller: whether the role's view of a node's table
// shows the row of a key. The application context answers it by counting
// the row under the role's own database login; tests put in fakes.
#include <cstdint>

#include "foundation/log/general_log.h"

namespace vantorel {

class NodeDefinition;

enum class RowVisibility : std::uint8_t { kVisible, kHidden, kFailed };

class KeyRowFilter {
 public:
  KeyRowFilter() = default;
  KeyRowFilter(const KeyRowFilter&) = delete;
  KeyRowFilter& operator=(const KeyRowFilter&) = delete;

  // Whether role `role` (the role number) sees the row of `key` in `node`'s
  // table; kFailed when the count could not be run (reported into `sink`).
  virtual RowVisibility CountKeyRows(const NodeDefinition& node, std::int64_t key, std::uint16_t role,
                                     NSquemot::GeneralLog* sink) = 0;
  // The caller's user key, for the report of a hidden row.
  virtual std::int64_t UserKey() const = 0;

 protected:
  ~KeyRowFilter() = default;
};

}  // namespace vantorel
