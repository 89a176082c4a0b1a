#pragma once
// The routines of the registrations: a stored request filed under a random
// reference, looked up (consuming a use), listed, deleted, its owner read,
// a use given back, and the user a login registration logged in as
// recorded. Each runs one registration procedure on the request's main
// connection, which the caller has opened, and reports a failed step on the
// connection (1000080 with the statement text).
#include <sql.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "database/database.h"

namespace NSquemot {
class Buffer;
}

namespace vantorel {

// A reference: 16 random bytes as 32 lower-case hexadecimal digits.
inline constexpr std::size_t kRegistrationRefLength = 32;
using RegistrationRef = std::array<char, kRegistrationRefLength + 1>;
// What a NULL count, login or impersonator reads as.
inline constexpr int64_t kNoRegistrationValue = std::numeric_limits<int64_t>::min();
// Where the reference bytes come from: the kernel's secure source in the
// server, scripted bytes in tests.
using RegistrationRandom = std::function<void(void* area, std::size_t count)>;
const RegistrationRandom& SecureRegistrationRandom();

struct NewRegistration {
  int64_t uid = 0;
  std::u16string type;
  std::optional<int64_t> count;
  std::optional<SQL_TIMESTAMP_STRUCT> till;
  std::optional<std::u16string> response;
  std::optional<std::u16string> opt_roles;
  // The stored actions request; its placeholders are collected from it.
  std::optional<std::u16string> request;
  std::optional<std::u16string> deny_response;
  std::optional<int64_t> login;
  char16_t what = u'r';
  bool redirect_response = false;
  bool redirect_deny = false;
  std::optional<int64_t> impersonate;
};

// Who made a registration for somebody else: the caller when `uid` or
// `login` names another user, else the user impersonating the caller (when
// `impersonator` is given), else nobody.
std::optional<int64_t> RegistrationImpersonator(int64_t caller, std::optional<uint64_t> impersonator, int64_t uid,
                                                std::optional<int64_t> login);

// Files `registration` under a fresh reference, written into `ref`; a
// reference that exists already (-1) is drawn again. True when the
// procedure answered 0.
[[nodiscard]] bool AddRegistration(Database& main, NSquemot::GeneralLog* log, const NewRegistration& registration,
                                   RegistrationRef& ref, const RegistrationRandom& random = SecureRegistrationRandom());

// A registration as the look-up answers it.
struct FoundRegistration {
  bool found = false;  // a row came back
  int64_t uid = 0;
  std::u16string parameters;
  std::u16string response;
  int64_t count = kNoRegistrationValue;
  std::u16string opt_roles;
  std::u16string deny_response;
  // Not deleted, not past its time, uses left; read before this look-up
  // consumed one.
  bool valid = false;
  int64_t login = kNoRegistrationValue;
  char16_t what = u'r';
  bool redirect_response = false;
  bool redirect_deny = false;
  int64_t impersonate = kNoRegistrationValue;
  std::optional<std::u16string> request;  // none when NULL
};

// Looks the registration `ref` up; in the same transaction a valid counted
// one loses a use. The stored request is read in pieces. False when the
// call failed or the procedure answered an error.
[[nodiscard]] bool FindRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref,
                                    FoundRegistration& found);
// The owner of `ref`: `owner` when a row came back, nullopt otherwise.
// False when the call failed.
[[nodiscard]] bool TestRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref,
                                    std::optional<int64_t>& owner);
// Marks `ref` deleted.
[[nodiscard]] bool DeleteRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref);
// Gives `ref` one use back.
[[nodiscard]] bool DecrementRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref);
// Records `login` as the user the login registration `ref` logs in as.
[[nodiscard]] bool LoginRegistration(Database& main, NSquemot::GeneralLog* log, std::string_view ref, int64_t login);

// What a listing asks for; each filter left empty matches every row.
struct RegistrationFilter {
  std::optional<std::u16string> ref;
  std::optional<int64_t> uid;
  std::optional<std::u16string> type;  // a LIKE pattern
  // None: the registrations not deleted; true: all; false: the deleted ones.
  std::optional<bool> deleted;
  std::optional<char16_t> what;
  // Each element holds its stored request.
  bool full = false;
};

// Appends one "register" element per registration `filter` selects to
// `reply`, every value escaped. False when the call failed (the elements
// written before the failure stay).
[[nodiscard]] bool ListRegistrations(Database& main, NSquemot::GeneralLog* log, const RegistrationFilter& filter,
                                     NSquemot::Buffer& reply);

}  // namespace vantorel
