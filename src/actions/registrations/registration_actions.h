#pragma once
// get-user and the registration actions: register files a deferred request
// (or a login) under a random reference, register-list lists them,
// register-del deletes one, and perform-register performs one: its stored
// request runs as the registration's user and, for a login registration,
// the caller's web session is switched to the login user's account.
#include <cstdint>
#include <memory>
#include <string>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class ActionRegistry;
class LoginTokenSeams;
class ServerDatabase;
class UserDetailsHost;
class UserManager;
class WebSessionTable;

// What the branches ask of the instance; the application context answers.
class RegistrationHost {
 public:
  RegistrationHost() = default;
  RegistrationHost(const RegistrationHost&) = delete;
  RegistrationHost& operator=(const RegistrationHost&) = delete;

  // Opens the main database into `holder` unless it holds one.
  [[nodiscard]] virtual bool OpenRegistrationDatabase(std::unique_ptr<ServerDatabase>& holder,
                                                      NSquemot::GeneralLog& log) = 0;
  // The instance's users; null while it has none.
  virtual UserManager* RegistrationUsers() = 0;
  // The name of the users' document type; empty without definitions.
  virtual std::u16string RegistrationUsersType() const = 0;
  // The language the messages of a stored request are rendered in.
  virtual uint8_t RegistrationMessageLanguage() const = 0;
  // The web site's sessions and login tokens; null while there are none.
  virtual WebSessionTable* RegistrationSessions() = 0;
  virtual LoginTokenSeams* RegistrationLoginTokens() = 0;

 protected:
  ~RegistrationHost() = default;
};

// Registers get-user, register, register-list, register-del and
// perform-register; both hosts outlive the registry. False when one had a
// handler already.
[[nodiscard]] bool RegisterUserAndRegistrationActions(ActionRegistry& registry, UserDetailsHost& details,
                                                      RegistrationHost& host);

}  // namespace vantorel
