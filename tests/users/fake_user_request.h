#pragma once
// A request with the cookies a test gives it, recording the "cauth" cookie
// the code under test sets.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "users/user_request.h"

namespace vantorel::test_support {

class FakeUserRequest : public UserRequest {
 public:
  std::string_view RequestCookie(std::string_view name) const override {
    const auto found = cookies.find(std::string(name));
    return found == cookies.end() ? std::string_view() : std::string_view(found->second);
  }
  void SetAuthMethodCookie(uint8_t kind, bool single) override { auth_method_cookie = AuthMethodCookie{kind, single}; }

  struct AuthMethodCookie {
    uint8_t kind = 0;
    bool single = false;
    bool operator==(const AuthMethodCookie&) const = default;
  };
  std::map<std::string, std::string> cookies;
  std::optional<AuthMethodCookie> auth_method_cookie;
};

}  // namespace vantorel::test_support
