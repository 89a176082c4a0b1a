#pragma once
// The instance behind change-password: the request's connections opened on
// demand, the trigger procedures on the main connection, get-user's lookup
// of a user's document key and the web site's login tokens.
#include "actions/users/change_password_action.h"

namespace vantorel {

class AppContext;

class AppContextPasswordChange final : public PasswordChangeHost {
 public:
  explicit AppContextPasswordChange(AppContext& context) : context_(context) {}

  Database* Connection(std::unique_ptr<ServerDatabase>& holder, bool archive, NSquemot::GeneralLog* log) override;
  [[nodiscard]] bool RunTriggerProcedures(Database& main, const TriggerList& triggers,
                                          NSquemot::GeneralLog* log) override;
  UserDetailsHost& PasswordUserKeys() override;
  LoginTokenSeams* PasswordLoginTokens() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
