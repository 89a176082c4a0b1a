#pragma once
// The connection string handed to SQLDriverConnectW, built so that no value
// can end its attribute and add another. The password is enclosed in braces
// with each `}` doubled (the PostgreSQL driver reads braces only there); every
// other value is written as it is and must hold none of `;`, `{` and `}`.
#include <string>
#include <string_view>

namespace vantorel {

// Appends "key={value};" with each `}` of the value doubled.
void AppendBracedAttribute(std::u16string& out, std::u16string_view key, std::u16string_view value);

// Whether a value can be written unenclosed.
bool IsPlainAttributeValue(std::u16string_view value);

struct ConnectionTarget {
  std::u16string_view dsn;
  std::u16string_view database;  // empty: the data source's own
  std::u16string_view user;
  std::u16string_view password;
  bool has_login = false;
  // Adds the options the PostgreSQL driver is run with.
  bool postgres_options = false;
};

// Writes the connection string into `out`; false (and nothing written) when
// the DSN, the database or the user holds a character that would end it.
[[nodiscard]] bool BuildConnectionString(const ConnectionTarget& target, std::u16string& out);

}  // namespace vantorel
