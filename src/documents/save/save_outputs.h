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

#include "database/routines/trigger_list.h"
#include "documents/save/change_notification.h"
#include "foundation/time/date_time_fields.h"

namespace vantorel {

// SaveOutputs::flags.
inline constexpr uint8_t kSaveLiveRightChanged = 0x01;
inline constexpr uint8_t kSaveUserChanged = 0x02;
inline constexpr uint8_t kSaveVirtualDirectoriesChanged = 0x04;
inline constexpr uint8_t kSaveRolesChanged = 0x08;
// A row of the OAuth registrations' tables was written: the registrations
// cached for the token endpoint go once the transaction ends.
inline constexpr uint8_t kSaveOAuthRegistrationsChanged = 0x10;
// SaveOutputs::user_changes.
inline constexpr uint8_t kSaveUsersListChanged = 0x80;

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
