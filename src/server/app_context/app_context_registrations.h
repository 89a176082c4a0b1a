#pragma once
// The instance behind get-user's login-name look-up and the registration
// actions: the main database, the users, the users' document type, the
// message language, and the web site's sessions and login tokens.
#include "actions/registrations/registration_actions.h"

namespace vantorel {

class AppContext;

class AppContextRegistrations final : public RegistrationHost {
 public:
  explicit AppContextRegistrations(AppContext& context) : context_(context) {}

  [[nodiscard]] bool OpenRegistrationDatabase(std::unique_ptr<ServerDatabase>& holder,
                                              NSquemot::GeneralLog& log) override;
  UserManager* RegistrationUsers() override;
  std::u16string RegistrationUsersType() const override;
  uint8_t RegistrationMessageLanguage() const override;
  WebSessionTable* RegistrationSessions() override;
  LoginTokenSeams* RegistrationLoginTokens() override;

 private:
  AppContext& context_;
};

}  // namespace vantorel
