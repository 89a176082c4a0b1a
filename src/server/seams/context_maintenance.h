#pragma once
// What the instance's main loop asks of the user, actions and service
// subsystems for the application context: reload the users, expire issued
// and client OAuth tokens, purge stale registrations and unload idle
// services and stylesheets. Those
// subsystems implement it; until then the program runs with the stand-in of
// stand_in_context_maintenance.h. The idle stylesheets are the context's own
// cache and go the same way under every maintenance.
#include <cstdint>
#include <limits>
#include <string>

namespace vantorel {

class AppContext;
class ServerDatabase;

// MaintainClientTokens' answer when no client token is due.
inline constexpr int64_t kNothingDue = std::numeric_limits<int64_t>::max();

class ContextMaintenance {
 public:
  virtual ~ContextMaintenance() = default;
  // Reloads every user and rebinds the users of live sessions; false on
  // failure.
  [[nodiscard]] virtual bool LoadUsers(AppContext& context, ServerDatabase& main_database) = 0;
  // Expires the OAuth tokens and grants the instance issued.
  virtual void ExpireIssuedTokens(AppContext& context, int64_t now) = 0;
  // Drops the client tokens of `user`.
  virtual void DropUserTokens(AppContext& context, const std::string& user) = 0;
  // Refreshes and expires client tokens; answers when the next one is due
  // (seconds), or kNothingDue.
  virtual int64_t MaintainClientTokens(AppContext& context, int64_t now) = 0;
  // Deletes the registrations that lapsed; false on failure.
  [[nodiscard]] virtual bool PurgeRegistrations(AppContext& context, ServerDatabase& main_database) = 0;
  // Removes the services marked for removal and unloads those idle for
  // longer than the registry's idle time, then purges released objects.
  virtual void UnloadIdleServices(AppContext& context, int64_t now) = 0;
  // Deletes the stylesheets nobody holds that were idle for longer than the
  // cache's idle time (`now` in seconds since the epoch).
  static void UnloadIdleTemplates(AppContext& context, int64_t now);
};

}  // namespace vantorel
