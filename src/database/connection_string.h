#pragma once
// The connection string handed to SQLDriverConnectW. Every value is enclosed
// in braces with each `}` doubled, so that no value (a password with `;`, `}`
// or `=`) can end its attribute and add another.
#include <string>
#include <string_view>

namespace vantorel {

// Appends "key={value};".
void AppendConnectionAttribute(std::u16string& out, std::u16string_view key, std::u16string_view value);

struct ConnectionTarget {
  std::u16string_view dsn;
  std::u16string_view database;  // empty: the data source's own
  std::u16string_view user;      // empty: none given
  std::u16string_view password;
  bool has_login = false;
  // Adds the options the PostgreSQL driver is run with.
  bool postgres_options = false;
};

std::u16string BuildConnectionString(const ConnectionTarget& target);

}  // namespace vantorel
