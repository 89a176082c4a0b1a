#pragma once
// Cached users with every field of the user-details element filled, and a
// host of the get-user handlers over them: a recording web server that
// names the live user, and a main database the test hands in.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "actions/users/get_user_handlers.h"
#include "database/server_database.h"
#include "foundation/buffer/buffer.h"
#include "user_fakes.h"
#include "users/user_table.h"

namespace vantorel::test_support {

// The entry column of each text of the element, in DetailsText order.
inline constexpr std::array<UserText, kDetailsTextCount> kDetailsEntryTexts = {
    UserText::kLoginName,      UserText::kDisplayName, UserText::kEmail,    UserText::kFolder, UserText::kTeam,
    UserText::kFunction,       UserText::kFirstName,   UserText::kLastName, UserText::kTitle,  UserText::kDegree,
    UserText::kInternalString, UserText::kAssistant,   UserText::kPhone,    UserText::kMobile, UserText::kAddress,
    UserText::kNotes,          UserText::kLanguage,
};

// The longest text each column of a detailed table keeps.
inline constexpr uint16_t kDetailedTextLength = 120;

struct DetailedUser {
  int64_t key = 0;
  std::array<std::u16string, kDetailsTextCount> texts{};  // in DetailsText order
  std::u16string impersonation;
  uint16_t role = 1;
  int64_t division = 1;
  int64_t internal_id = 0;
  int64_t mail_profile = kNoMailProfile;
  char16_t sms = u'N';
  std::vector<std::size_t> rights;
  int64_t last_logon = 0;
  std::vector<uint16_t> additional_roles;
};

// Every text of the element is `prefix` followed by its attribute's name
// (the login name only by `login`).
inline std::array<std::u16string, kDetailsTextCount> DetailTexts(std::u16string_view login,
                                                                 std::u16string_view prefix) {
  static constexpr std::array<std::u16string_view, kDetailsTextCount> kNames = {
      u"",      u"name",   u"email",  u"folder", u"team",   u"function", u"first", u"last", u"before",
      u"after", u"intstr", u"assist", u"phone",  u"mobile", u"address",  u"notes", u"cs"};
  std::array<std::u16string, kDetailsTextCount> texts;
  texts[0] = std::u16string(login);
  for (std::size_t i = 1; i < kDetailsTextCount; ++i) texts[i] = std::u16string(prefix) + std::u16string(kNames[i]);
  return texts;
}

// A table of `users` (keys ascending) over a role count of 10, entries
// built, runtime fields set.
inline std::unique_ptr<UserTable> DetailedTable(const std::vector<DetailedUser>& users) {
  UserTextLengths lengths{};
  lengths.fill(kDetailedTextLength);
  auto table = std::make_unique<UserTable>(users.size(), lengths, 4);
  UserColumns& columns = table->columns();
  std::vector<int64_t> pair_keys;
  std::vector<uint16_t> pair_roles;
  for (std::size_t row = 0; row < users.size(); ++row) {
    const DetailedUser& user = users[row];
    columns.keys[row] = user.key;
    columns.roles[row] = user.role;
    columns.divisions[row] = user.division;
    columns.internal_ids[row] = user.internal_id;
    columns.mail_profiles[row] = user.mail_profile;
    columns.sms_auth[row * 2] = user.sms;
    for (const std::size_t right : user.rights) columns.rights[right][row] = 1;
    for (std::size_t i = 0; i < kDetailsTextCount; ++i) PutUserText(columns, kDetailsEntryTexts[i], row, user.texts[i]);
    PutUserText(columns, UserText::kImpersonationList, row, user.impersonation);
    for (const uint16_t role : user.additional_roles) {
      pair_keys.push_back(user.key);
      pair_roles.push_back(role);
    }
  }
  table->BuildEntries(10, pair_keys, pair_roles);
  for (const DetailedUser& user : users) table->FindByKey(user.key)->last_logon = user.last_logon;
  return table;
}

// The handlers' host over a detailed table. The main database is opened by
// `open` (none: the open fails); users are documents unless `rows`.
class DetailsHost final : public UserDetailsHost {
 public:
  explicit DetailsHost(const UserTable* users) : users_(users) {}

  UserEntry* FindDetailsUser(int64_t user_key) override {
    return users_ != nullptr ? users_->FindByKey(user_key) : nullptr;
  }
  UserWebServer* DetailsWebServer() override { return with_web ? &web : nullptr; }
  bool OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& /*log*/) override {
    ++opens;
    if (holder == nullptr && open) holder = open();
    return holder != nullptr;
  }
  bool UsersKeepDocumentKeys() const override { return rows; }
  StoredTextRooms DetailsTextRooms() const override { return rooms; }

  FakeWebServer web;
  bool with_web = true;
  bool rows = false;
  StoredTextRooms rooms = [] {
    StoredTextRooms all{};
    all.fill(129);
    return all;
  }();
  std::function<std::unique_ptr<ServerDatabase>()> open;
  int opens = 0;

 private:
  const UserTable* users_;
};

inline std::string BufferText(NSquemot::Buffer& buffer) {
  std::string text;
  buffer.MoveToStdString(text);
  return text;
}

}  // namespace vantorel::test_support
