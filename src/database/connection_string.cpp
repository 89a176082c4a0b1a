#include "database/connection_string.h"

namespace vantorel {

void AppendConnectionAttribute(std::u16string& out, std::u16string_view key, std::u16string_view value) {
  out.append(key);
  out.append(u"={");
  for (char16_t c : value) {
    out.push_back(c);
    if (c == u'}') out.push_back(c);
  }
  out.append(u"};");
}

std::u16string BuildConnectionString(const ConnectionTarget& target) {
  std::u16string out;
  out.reserve(256);
  AppendConnectionAttribute(out, u"DSN", target.dsn);
  if (!target.database.empty()) AppendConnectionAttribute(out, u"Database", target.database);
  if (target.has_login) {
    AppendConnectionAttribute(out, u"UID", target.user);
    AppendConnectionAttribute(out, u"PWD", target.password);
  }
  if (target.postgres_options) {
    // A failed statement rolls back alone (as on SQL Server); prepared
    // statements live on the server; bytea is binary and booleans are bits;
    // diagnostics carry detail and hint; result sets are read whole, and
    // refcursors are drained by the caller rather than by the driver.
    out.append(
        u"Protocol=7.4-2;UseServerSidePrepare=1;ByteaAsLongVarBinary=1;BoolsAsChar=0;OptionalErrors=1;"
        u"FetchRefcursors=0;UseDeclareFetch=0;KeepaliveTime=30;KeepaliveInterval=10;");
  }
  return out;
}

}  // namespace vantorel
