#pragma once
// The context maintenance the program runs with until the user, actions and
// service subsystems supply theirs: the users the preparation loaded stay,
// the client token cache renews and drops its tokens (a user's leave it at
// logout), and nothing else is ever due (no registration, action thread or
// idle service exists yet).
#include "server/seams/context_maintenance.h"

namespace vantorel {

class StandInContextMaintenance final : public ContextMaintenance {
 public:
  [[nodiscard]] bool LoadUsers(AppContext& /*context*/, ServerDatabase& /*main_database*/) override { return true; }
  void ExpireIssuedTokens(AppContext& /*context*/, int64_t /*now*/) override {}
  void DropUserTokens(AppContext& context, const std::string& user) override;
  int64_t MaintainClientTokens(AppContext& context, int64_t now) override;
  [[nodiscard]] bool PurgeRegistrations(AppContext& /*context*/, ServerDatabase& /*main_database*/) override {
    return true;
  }
  void UnloadIdleServices(AppContext& /*context*/, int64_t /*now*/) override {}
  void UnloadIdleTemplates(AppContext& /*context*/, int64_t /*now*/) override {}
};

}  // namespace vantorel
