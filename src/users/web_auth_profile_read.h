#pragma once
// Reading web-auth profiles through their procedures: the profile a caller
// may use for a target (prtestwebauth, by name, or prtestwebauthid, by key),
// the profile of a cached token for its renewal (prgetwebauth) and a
// provider's logout address (prgetwebauthlogout), each into owned texts
// read through buffers of the fields' declared sizes.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "users/oauth_client_request.h"
#include "users/oauth_token_cache.h"

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class Database;
class ServerDatabasePool;

// The declared sizes of a profile's text fields; texts are read into
// buffers one larger.
struct WebAuthFieldSizes {
  uint32_t name = 100;
  uint32_t url = 500;
  uint32_t client_id = 500;
  uint32_t body_user = 100;
  uint32_t body_password = 100;
  uint32_t basic_user = 100;
  uint32_t basic_password = 100;
  uint32_t pattern = 200;
  uint32_t source_address = 200;
  uint32_t key_file = 2000;
  uint32_t login_service = 100;
  uint32_t logout_address = 500;
  uint32_t svc = 60;
};

// What the profile reads ask of the application context.
class WebAuthProfileContext {
 public:
  WebAuthProfileContext() = default;
  WebAuthProfileContext(const WebAuthProfileContext&) = delete;
  WebAuthProfileContext& operator=(const WebAuthProfileContext&) = delete;

  // The main database's connections a read borrows one from; null: none.
  virtual ServerDatabasePool* WebAuthDatabasePool() = 0;
  virtual WebAuthFieldSizes WebAuthSizes() const { return {}; }
  // The settings cert_path (empty: none) and authservice.
  virtual std::string WebAuthCertPath() const { return {}; }
  virtual std::optional<std::u16string> WebAuthLoginService() const { return std::nullopt; }
  // The instance's protocol, or null.
  virtual NSquemot::GeneralLog* WebAuthProtocol() const { return nullptr; }

 protected:
  ~WebAuthProfileContext() = default;
};

// The key file `name` under the directory `root`: '\' read as '/', and
// nothing when the name is empty or absolute or the joined path (symbolic
// links resolved as far as they exist) leaves the directory.
std::optional<std::string> KeyFileWithinRoot(std::string_view root, std::string_view name);

// The first profile row the query passes (kind, target pattern), into
// `out`. Without a name or key: 1000159. No passing row: 1000157 to `log`
// and the protocol. Database failures are logged by the connection. False
// with `out` emptied unless a row passed.
[[nodiscard]] bool ReadWebAuthProfile(WebAuthProfileContext& context, const ProfileQuery& query, WebAuthProfile& out,
                                      NSquemot::GeneralLog* log);
// The same on the caller's connection; `failed` tells that the connection
// failed and should not serve again.
[[nodiscard]] bool ReadWebAuthProfileOn(WebAuthProfileContext& context, Database& database, const ProfileQuery& query,
                                        WebAuthProfile& out, NSquemot::GeneralLog* log, bool& failed);
// The profile of a cached token for its renewal, on `database` (the
// instance's main connection, its mutex held by the caller).
[[nodiscard]] bool ReadWebAuthRefreshProfile(WebAuthProfileContext& context, Database& database, std::string_view name,
                                             std::string_view svc, WebAuthProfile& out, NSquemot::GeneralLog* log);
// The provider's logout address of the profile; nothing when none or empty.
std::optional<std::string> ReadWebAuthLogoutAddress(WebAuthProfileContext& context, std::string_view name,
                                                    NSquemot::GeneralLog* log);
std::optional<std::string> ReadWebAuthLogoutAddressOn(WebAuthProfileContext& context, Database& database,
                                                      std::string_view name, NSquemot::GeneralLog* log, bool& failed);

}  // namespace vantorel
