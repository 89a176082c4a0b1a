#pragma once
// The instance behind the get-user handlers: the users cache, the web
// server's live state, the main database and what the definitions say of
// the users table.
#include "actions/users/get_user_handlers.h"

namespace vantorel {

class AppContext;

class AppContextUserDetails final : public UserDetailsHost {
 public:
  explicit AppContextUserDetails(AppContext& context) : context_(context) {}

  UserEntry* FindDetailsUser(int64_t user_key) override;
  UserWebServer* DetailsWebServer() override;
  [[nodiscard]] bool OpenDetailsDatabase(std::unique_ptr<ServerDatabase>& holder, NSquemot::GeneralLog& log) override;
  bool UsersKeepDocumentKeys() const override;
  StoredTextRooms DetailsTextRooms() const override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
