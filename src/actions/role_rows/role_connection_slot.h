#pragma once
// The request's role connection: at most one LogonDatabase, logged in with
// the database account of one role, which it remembers (role_index(), the
// role number). The request owns the slot; the admin filter's row counts and
// the SQL queries fill, reuse or replace what it holds, and the request
// deletes it when it ends. Nested requests share their outer request's slot.
#include <cstdint>
#include <memory>

namespace NSquemot {
class GeneralLog;
}

namespace vantorel {

class LogonDatabase;
class UserEntry;

using RoleConnectionSlot = std::unique_ptr<LogonDatabase>;

// Opens the slot's connection for a role: a connection of another role is
// deleted first (its logon row goes with it); an empty slot gets a
// LogonDatabase under the role's account, registered for the caller. True
// when the slot then holds a fully open connection of `role`; false for
// role 0, a role without an account and a connection that did not come up
// (reported into `log`), with the slot left empty.
class RoleConnectionOpener {
 public:
  RoleConnectionOpener() = default;
  RoleConnectionOpener(const RoleConnectionOpener&) = delete;
  RoleConnectionOpener& operator=(const RoleConnectionOpener&) = delete;

  [[nodiscard]] virtual bool OpenRoleConnection(RoleConnectionSlot& slot, uint16_t role, const UserEntry* caller,
                                                NSquemot::GeneralLog* log) = 0;

 protected:
  ~RoleConnectionOpener() = default;
};

}  // namespace vantorel
