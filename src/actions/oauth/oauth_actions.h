#pragma once
// oauth-test and refresh-bearer.
//
// oauth-test requests a token from an outside authorization server with the
// settings its element gives and answers the token, its expiry, the
// settings lines a web-auth profile would store and the exchange as sent
// and received. refresh-bearer drops cached client tokens (administrators
// only), so that they are fetched again at their next use.
#include "actions/action_registry.h"
#include "actions/oauth/oauth_actions_host.h"

namespace vantorel {

class OAuthTestAction final : public ActionHandler {
 public:
  explicit OAuthTestAction(OAuthActionsHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  OAuthActionsHost& host_;
};

class RefreshBearerAction final : public ActionHandler {
 public:
  explicit RefreshBearerAction(OAuthActionsHost& host) : host_(host) {}
  void Run(ActionCall& call) override;

 private:
  OAuthActionsHost& host_;
};

// Registers both; false when a name had a handler already. `host` outlives
// the registry.
[[nodiscard]] bool RegisterOAuthActions(ActionRegistry& registry, OAuthActionsHost& host);

}  // namespace vantorel
