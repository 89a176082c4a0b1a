#pragma once
// Accounts with real password digests for the tests of logins: a hand-built
// user table, the user context that checks them, and Basic credentials.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basic_credentials.h"
#include "password_test_digests.h"
#include "user_fakes.h"
#include "users/user_entry.h"
#include "users/user_table.h"

namespace vantorel::test_support {

inline const NSquemot::DigestType kLoginDigest = NSquemot::DigestTypeOf(EVP_sha512());

class LoginUsers final : public FakeUserContext {
 public:
  NSquemot::DigestType UsersPasswordDigest() const override { return kLoginDigest; }
  uint8_t UsersAuthentication() const override { return methods; }
  uint8_t methods = 0;
};

struct Account {
  int64_t key;
  std::u16string login;
  std::u16string password;
  uint16_t role = 2;
  bool admin = false;
  bool power = false;
};

// ann the plain user, root an administrator, pat a power user, zed of role
// 1, svc the service user, guest a zone's user.
inline std::vector<Account> Accounts() {
  return {{1, u"ann", u"Ann-pass-1"},
          {2, u"root", u"Root-pass-2", 2, true},
          {3, u"pat", u"Pat-pass-3", 2, false, true},
          {4, u"zed", u"Zed-pass-4", 1},
          {5, u"svc", u"Svc-pass-5"},
          {6, u"guest", u"Guest-pass-6"}};
}

inline std::unique_ptr<UserTable> TableOf(const std::vector<Account>& accounts) {
  std::vector<HandRow> rows;
  rows.reserve(accounts.size());
  for (const Account& account : accounts) rows.emplace_back(account.key, account.login, account.role);
  const std::size_t size = NSquemot::DigestSize(kLoginDigest);
  std::unique_ptr<UserTable> table = FillTable(rows, size);
  UserColumns& columns = table->columns();
  for (std::size_t row = 0; row < accounts.size(); ++row) {
    columns.rights[kRightAdmin][row] = accounts[row].admin ? 1 : 0;
    columns.rights[1][row] = accounts[row].power ? 1 : 0;
    const std::vector<unsigned char> digest = Expected(kLoginDigest, Utf16Le(accounts[row].password));
    std::copy(digest.begin(), digest.end(), columns.digests + row * size);
  }
  table->BuildEntries(10, {}, {});
  return table;
}

// The Authorization line of Basic credentials "name:password".
inline std::string Basic(const std::string& credentials) {
  return "Authorization: " + BasicCredentials(credentials) + "\r\n";
}

}  // namespace vantorel::test_support
