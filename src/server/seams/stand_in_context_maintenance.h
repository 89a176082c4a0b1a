#pragma once
// The context maintenance the program runs with until the user, actions and
// service subsystems supply theirs: the users are read again when a request
// asks for it (a user a request saved can be bound from then on), the
// client token cache renews and drops its tokens (a user's leave it at
// logout), the service registry unloads its idle services, and nothing else
// is ever due (no action thread exists yet); the registrations are swept by
// their procedure.
#include "server/seams/context_maintenance.h"

namespace vantorel {

class StandInContextMaintenance final : public ContextMaintenance {
 public:
  [[nodiscard]] bool LoadUsers(AppContext& context, ServerDatabase& main_database) override;
  void ExpireIssuedTokens(AppContext& /*context*/, int64_t /*now*/) override {}
  void DropUserTokens(AppContext& context, const std::string& user) override;
  int64_t MaintainClientTokens(AppContext& context, int64_t now) override;
  // The registration procedure's sweep, keeping deleted ones for
  // register_realdel seconds (for good when it is negative).
  [[nodiscard]] bool PurgeRegistrations(AppContext& context, ServerDatabase& main_database) override;
  void UnloadIdleServices(AppContext& context, int64_t now) override;
};

}  // namespace vantorel
