#pragma once
// A set of configuration keys: one bit for each key the writer may append
// (every key of the table but the two single-certificate keys). The instance
// collects the keys whose settings it changed, and the writer appends those
// the file does not name.
#include <bitset>
#include <string_view>

#include "server_core/settings/settings_key_table.h"

namespace vantorel {

class SettingsKeySet {
 public:
  // Adds a lower-cased key; false for a key the table does not know or one
  // that is never appended.
  [[nodiscard]] bool Add(std::string_view key);
  void Add(const KeyRow& row);
  bool Contains(const KeyRow& row) const;
  bool empty() const { return bits_.none(); }
  void Clear() { bits_.reset(); }

 private:
  std::bitset<kAppendableKeyCount> bits_;
};

}  // namespace vantorel
