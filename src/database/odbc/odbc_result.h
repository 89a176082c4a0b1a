#pragma once
#include <sql.h>

namespace vantorel {

// SQL_SUCCESS and SQL_SUCCESS_WITH_INFO count as success everywhere.
inline bool Succeeded(SQLRETURN code) { return code == SQL_SUCCESS || code == SQL_SUCCESS_WITH_INFO; }

}  // namespace vantorel
