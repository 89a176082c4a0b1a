#pragma once
// Loading one client registration of the server's own OAuth endpoints
// (prgetoausr for a user, prgetoasvc for a service client) into an
// OAuthGrant. The application context supplies the pool of main-database
// connections, the cache of service clients' registrations, the declared
// sizes of the registration's text fields and the clock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "foundation/log/general_log.h"
#include "users/oauth_grant.h"
#include "users/oauth_sources.h"

namespace vantorel {

class OAuthClientCache;
class ServerDatabase;
class ServerDatabasePool;

// Warning: a registration's token size below the floor was raised to it.
inline constexpr uint32_t kMsgTokenSizeRaised = 1000932;

// The declared sizes of the registration's text fields; texts are read into
// buffers one larger.
struct OAuthRegistrationSizes {
  uint32_t client_secret = 100;
  uint32_t redirect_uri = 500;
  uint32_t additional_data = 500;
  uint32_t scope = 100;
};

class OAuthClientContext {
 public:
  OAuthClientContext() = default;
  OAuthClientContext(const OAuthClientContext&) = delete;
  OAuthClientContext& operator=(const OAuthClientContext&) = delete;

  // The instance's bounded set of main-database connections that a load
  // borrows from when the caller holds no connection; null when there is
  // none (no instance).
  virtual ServerDatabasePool* MainDatabasePool() = 0;
  // The cache that service-client loads are answered from and filed into;
  // null: every load reads the database.
  virtual OAuthClientCache* ClientCache() = 0;
  virtual OAuthRegistrationSizes RegistrationSizes() const = 0;
  virtual const OAuthSources& oauth_sources() const = 0;

 protected:
  ~OAuthClientContext() = default;
};

// Reads the registration of `client_id` (as `user_id` sees it, or as a
// service client without one) with its scopes, on the connection `holder`
// holds, or else on one borrowed from the context's pool for the call (a
// grant per request must not cost a login and a server session). A service
// client's registration comes from the context's cache while it holds one
// and is filed there once read; a user's view of a registration also
// depends on the user's own rows and is always read. The secret is kept as
// its digest (RegisteredSecretDigest). True with a grant: found;
// true without: no such registration; false: a database failure, already
// logged. NULL flags count as false, NULL texts stay absent, NULL sizes take
// their defaults; a token size below kMinimumTokenBytes is raised to it
// with kMsgTokenSizeRaised.
[[nodiscard]] bool LoadOAuthClient(OAuthClientContext& context, NSquemot::GeneralLog& log,
                                   std::unique_ptr<ServerDatabase>& holder, std::string_view client_id,
                                   std::unique_ptr<OAuthGrant>& grant, std::optional<int64_t> user_id);

}  // namespace vantorel
