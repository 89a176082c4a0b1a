#pragma once
// What the user subsystem knows of the application context that owns its
// objects: the user manager and the OAuth token cache keep it and pass it on
// to the loaders of users, message caches and tokens.
namespace vantorel {

class UserContext {
 public:
  UserContext() = default;
  UserContext(const UserContext&) = delete;
  UserContext& operator=(const UserContext&) = delete;

 protected:
  ~UserContext() = default;
};

}  // namespace vantorel
