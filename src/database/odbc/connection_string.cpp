#include "database/odbc/connection_string.h"

namespace vantorel {
namespace {

void AppendPlainAttribute(std::u16string& out, std::u16string_view key, std::u16string_view value) {
  out.append(key);
  out.push_back(u'=');
  out.append(value);
  out.push_back(u';');
}

}  // namespace

void AppendBracedAttribute(std::u16string& out, std::u16string_view key, std::u16string_view value) {
  out.append(key);
  out.append(u"={");
  for (char16_t c : value) {
    out.push_back(c);
    if (c == u'}') out.push_back(c);
  }
  out.append(u"};");
}

bool IsPlainAttributeValue(std::u16string_view value) {
  return value.find_first_of(u";{}") == std::u16string_view::npos;
}

bool BuildConnectionString(const ConnectionTarget& target, std::u16string& out) {
  out.clear();
  if (!IsPlainAttributeValue(target.dsn) || !IsPlainAttributeValue(target.database) ||
      (target.has_login && !IsPlainAttributeValue(target.user))) {
    return false;
  }
  out.reserve(256);
  AppendPlainAttribute(out, u"DSN", target.dsn);
  if (!target.database.empty()) AppendPlainAttribute(out, u"Database", target.database);
  if (target.has_login) {
    AppendPlainAttribute(out, u"UID", target.user);
    AppendBracedAttribute(out, u"PWD", target.password);
  }
  if (target.postgres_options) {
    // A failed statement leaves its transaction failed, which the data
    // layer rolls back whole anyway, so the driver wraps no statement in a
    // savepoint of its own (a round trip each); prepared statements live
    // on the server; bytea is binary and booleans are bits;
    // diagnostics carry detail and hint; result sets are read whole, and
    // refcursors are drained by the caller rather than by the driver.
    out.append(
        u"Protocol=7.4-0;UseServerSidePrepare=1;ByteaAsLongVarBinary=1;BoolsAsChar=0;OptionalErrors=1;"
        u"FetchRefcursors=0;UseDeclareFetch=0;KeepaliveTime=30;KeepaliveInterval=10;");
  }
  return true;
}

}  // namespace vantorel
