#pragma once
// The actions whose work belongs to the web server. The composition root
// registers them when it builds the instance.
#include "actions/action_registry.h"

namespace vantorel {

class LoginSmsService;
class LoginTokenSeams;
class WebSessionTable;

// What login and logout reach of the instance's web site, asked anew for
// every action (the site may come after the registry is filled).
class WebActionSite {
 public:
  WebActionSite() = default;
  WebActionSite(const WebActionSite&) = delete;
  WebActionSite& operator=(const WebActionSite&) = delete;

  // The site's sessions; null while the instance has no web site.
  virtual WebSessionTable* ActionSessions() = 0;
  // The site's login tokens; null while it issues none.
  virtual LoginTokenSeams* ActionLoginTokens() = 0;
  // The SMS service of a second factor; null while the instance has none.
  virtual LoginSmsService* ActionLoginSms() = 0;

 protected:
  ~WebActionSite() = default;
};

// Registers live, login, logout and get-sessions; false when one had a
// handler already.
[[nodiscard]] bool RegisterWebActions(ActionRegistry& registry, WebActionSite& site);

// live: asks for the caller's connection to become a LIVE connection once
// the reply is sent.
void RunLiveAction(ActionCall& call);

// login: reports the caller's web session (its id, an encrypted session's
// salt, the user's language) and sends the code of a second factor by SMS;
// a code that cannot be sent closes the session and fails the action.
void RunLoginAction(WebActionSite& site, ActionCall& call);
// logout: closes the caller's web session and, over HTTP unless
// partially="true", clears the login cookies and revokes the login token.
void RunLogoutAction(WebActionSite& site, ActionCall& call);
// get-sessions: the site's open sessions, of the user `uid` names or of
// all, for administrators and power users.
void RunSessionListAction(WebActionSite& site, ActionCall& call);

}  // namespace vantorel
