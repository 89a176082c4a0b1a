/*
 * Builds the texts of grants and revokes and executes nothing. Object names go into the text as
 * passed, so a caller hands them over ready for SQL; a PostgreSQL grantee is written through
 * AppendIdentifier instead. The view functions first resolve the role number to a grantee and
 * return no value when there is none, which leaves the caller nothing to queue.
 */
#include "database/sync/schema_grants.h"

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"
#include "database/sync/postgres_stored_form.h"
#include "database/sync/role_account_lookup.h"

namespace vantorel {
namespace {

// The part REVOKE and GRANT share, so both name the same routine. PostgreSQL tells overloads apart
// by argument types, hence the list in parentheses. The leading space lets the verb stand directly
// in front.
std::u16string RoutineTarget(SqlObjectKind kind, std::u16string_view name, std::u16string_view arguments) {
  std::u16string text = u" EXECUTE ON ";
  text += ObjectKeyword(kind);
  text += u' ';
  text += name;
  text += u'(';
  text += SignatureArguments(arguments);
  text += u')';
  return text;
}

}  // namespace

std::u16string ProcedureGrantSqlServer(std::u16string_view name) {
  std::u16string text = u"GRANT EXECUTE ON ";
  text += name;
  text += u" TO public";
  return text;
}

std::optional<std::u16string> ViewGrantSqlServer(std::u16string_view view, uint16_t role_number) {
  if (role_number == kNoGrantRole) return std::nullopt;
  std::u16string text = u"GRANT SELECT ON ";
  text += view;
  text += u" TO ";
  if (role_number == kPublicGrantRole) {
    text += u"public";
    return text;
  }
  // A null and an empty account name both end without a grant; otherwise the text would stop after
  // "TO ".
  const char16_t* account = RoleAccountName(role_number);
  if (!account || !*account) return std::nullopt;
  text += account;
  return text;
}

std::u16string RoutineRevokePostgres(SqlObjectKind kind, std::u16string_view name, std::u16string_view arguments) {
  return u"REVOKE" + RoutineTarget(kind, name, arguments) + u" FROM PUBLIC";
}

std::u16string RoutineGrantPostgres(SqlObjectKind kind, std::u16string_view name, std::u16string_view arguments,
                                    std::u16string_view grantee) {
  std::u16string text = u"GRANT" + RoutineTarget(kind, name, arguments) + u" TO ";
  AppendIdentifier(text, grantee, kDialectPostgreSql);
  return text;
}

std::optional<std::u16string> ViewGrantPostgres(std::u16string_view view, uint16_t role_number,
                                                std::u16string_view login_group) {
  if (role_number == kNoGrantRole) return std::nullopt;
  std::u16string_view grantee = login_group;
  if (role_number != kPublicGrantRole) {
    const char16_t* account = RoleAccountName(role_number);
    grantee = account ? std::u16string_view(account) : std::u16string_view();
  }
  // Catches an empty login group as well as a role without an account.
  if (grantee.empty()) return std::nullopt;
  std::u16string text = u"GRANT SELECT ON ";
  text += view;
  text += u" TO ";
  AppendIdentifier(text, grantee, kDialectPostgreSql);
  return text;
}

}  // namespace vantorel
