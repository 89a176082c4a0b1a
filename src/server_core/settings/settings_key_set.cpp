#include "server_core/settings/settings_key_set.h"

namespace vantorel {

bool SettingsKeySet::Add(std::string_view key) {
  const KeyRow* row = FindSettingsKey(key);
  if (row == nullptr || SettingsKeyIndex(*row) >= kAppendableKeyCount) return false;
  Add(*row);
  return true;
}

void SettingsKeySet::Add(const KeyRow& row) {
  const std::size_t index = SettingsKeyIndex(row);
  if (index < kAppendableKeyCount) bits_.set(index);
}

bool SettingsKeySet::Contains(const KeyRow& row) const {
  const std::size_t index = SettingsKeyIndex(row);
  return index < kAppendableKeyCount && bits_.test(index);
}

}  // namespace vantorel
