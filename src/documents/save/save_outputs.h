#pragma once
// What saving documents collects for the transaction that commits them: the
// notices for users, the trigger procedures due with the record keys they
// check, the user changes that become refresh requests after the commit, and
// the stamp time of the last deletion or archive stamp. The file stores'
// save transaction carries one; the document store fills it.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "documents/save/change_notification.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

// SaveOutputs::flags.
inline constexpr uint8_t kSaveLiveRightChanged = 0x01;
inline constexpr uint8_t kSaveUserChanged = 0x02;
inline constexpr uint8_t kSaveVirtualDirectoriesChanged = 0x04;
inline constexpr uint8_t kSaveRolesChanged = 0x08;
// SaveOutputs::user_changes.
inline constexpr uint8_t kSaveUsersListChanged = 0x80;

// One trigger procedure and the keys of the records saved for it, in the
// order the saves filed them.
struct TriggerProcedure {
  std::u16string name;
  std::vector<int64_t> keys;
};

// The trigger procedures of a save in the order they were first named. A
// save names few procedures, so a search of the list is cheaper than a map.
class TriggerList {
 public:
  void Add(std::u16string_view procedure, int64_t key) {
    for (TriggerProcedure& entry : procedures_) {
      if (entry.name == procedure) {
        entry.keys.push_back(key);
        return;
      }
    }
    procedures_.push_back(TriggerProcedure{std::u16string(procedure), {key}});
  }
  const std::vector<TriggerProcedure>& procedures() const { return procedures_; }
  bool empty() const { return procedures_.empty(); }
  void clear() { procedures_.clear(); }

 private:
  std::vector<TriggerProcedure> procedures_;
};

// A mapped record of a user: its document type's name and its key.
struct UserMapping {
  std::u16string type_name;
  int64_t record_key = 0;
  bool operator==(const UserMapping&) const = default;
};

struct SaveOutputs {
  uint8_t flags = 0;
  uint8_t user_changes = 0;
  // By the key of the user to notify.
  std::unordered_map<int64_t, std::vector<ChangeNotification>> notifications;
  // Users whose password digest changed.
  std::unordered_set<int64_t> password_changes;
  // By user key.
  std::unordered_map<int64_t, std::vector<UserMapping>> user_mappings;
  NSquemot::DateTimeFields stamp_time{};
  TriggerList triggers;
};

}  // namespace vantorel
