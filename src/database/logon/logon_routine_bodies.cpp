/*
 * Builds the statements that insert and delete logon rows, as text for routine bodies. Parameters
 * carry their routine's name as a prefix because pwd is also a column.
 */
#include "database/logon/logon_routine_bodies.h"

namespace vantorel {

const RoutineDescriptor& RemoveOwnLogonRoutine() {
  static const RoutineDescriptor routine{
      u"prdellogon", true, {{u"pwd", RoutineType::kBigInt, ParamDirection::kInput}}, {}};
  return routine;
}

// The table name goes into the SQL as given, so it must already be written as SQL needs it.
std::u16string AddLogonStatements(std::u16string_view table) {
  const std::u16string name(table);
  // A connection that already has a row keeps it and its user.
  return u"  IF EXISTS (SELECT 1 FROM " + name +
         u" t WHERE t.lid = praddlogon.spid) THEN\n"
         u"    return_status := -1;\n"
         u"    RETURN;\n"
         u"  END IF;\n"
         u"  INSERT INTO " +
         name + u" (lid, pwd, uid) VALUES (praddlogon.spid, praddlogon.pwd, praddlogon.userid);\n";
}

std::u16string RemoveOwnLogonStatements(std::u16string_view table) {
  return u"  DELETE FROM " + std::u16string(table) + u" t WHERE t.lid = pg_backend_pid() AND t.pwd = prdellogon.pwd;\n";
}

// Takes the id as a parameter, since the caller is not the connection whose row is removed. No
// matching row is not an error here.
std::u16string RemoveLogonStatements(std::u16string_view table) {
  return u"  DELETE FROM " + std::u16string(table) +
         u" t WHERE t.lid = prdellogonex.lid AND t.pwd = prdellogonex.pwd;\n";
}

std::u16string RemoveAllLogonsStatements(std::u16string_view table) {
  return u"  DELETE FROM " + std::u16string(table) + u";\n";
}

}  // namespace vantorel
