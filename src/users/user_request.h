#pragma once
// What the user subsystem reads from, and sets on, the HTTP request that is
// being authenticated. The web server's request implements it; tests use a
// fake. The session code widens it with what a session needs.
#include <cstdint>
#include <string_view>

namespace vantorel {

// The "cauth" kinds a login may name.
inline constexpr uint8_t kAuthMethodBasic = 1;
inline constexpr uint8_t kAuthMethodOauth = 3;
inline constexpr uint8_t kAuthMethodExternalOauth = 5;

class UserRequest {
 public:
  UserRequest() = default;
  UserRequest(const UserRequest&) = delete;
  UserRequest& operator=(const UserRequest&) = delete;

  // The value of the request cookie `name` ("cauth", "rauth"); empty when
  // the request has none.
  virtual std::string_view RequestCookie(std::string_view name) const = 0;
  // Adds the response cookie "cauth" naming `kind`, with "+SINGLE" when
  // `single`.
  virtual void SetAuthMethodCookie(uint8_t kind, bool single) = 0;

 protected:
  ~UserRequest() = default;
};

}  // namespace vantorel
