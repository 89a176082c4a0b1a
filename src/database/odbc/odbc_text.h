#pragma once
#include <sql.h>
#include <sqlucode.h>

namespace vantorel {

// ODBC takes its input texts through pointers to non-const characters that
// it never writes through.
inline SQLWCHAR* OdbcText(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }
inline SQLCHAR* OdbcText(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

}  // namespace vantorel
