#pragma once
// The PostgreSQL bodies of the logon routines over the logon table, shared
// by the schema generator, which installs them beside their T-SQL texts, and
// by whatever installs them before a schema check has run.
//
// praddlogon registers the backend id its caller hands in (the instance's
// connection registers a role connection by the id that connection read),
// and a second registration of the same id answers -1 and keeps the first
// row. The removals need the row's token. prdellogon removes the calling
// connection's own row.
#include <string>
#include <string_view>

#include "database/routines/routine_descriptor.h"

namespace vantorel {

// prdellogon(pwd bigint) with a status.
const RoutineDescriptor& RemoveOwnLogonRoutine();

// The statements of each routine's block, `table` the logon table's name.
std::u16string AddLogonStatements(std::u16string_view table);
std::u16string RemoveOwnLogonStatements(std::u16string_view table);
std::u16string RemoveLogonStatements(std::u16string_view table);
std::u16string RemoveAllLogonsStatements(std::u16string_view table);

}  // namespace vantorel
