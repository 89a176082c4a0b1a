#pragma once
// Where a Database gets its connections from: the ODBC function table and the
// environment handle allocated through it. The process has one environment,
// bound to unixODBC, prepared once by process initialisation; tests make their
// own over a scripted driver.
#include "database/odbc/odbc_api.h"

namespace vantorel {

struct OdbcEnvironment {
  const OdbcApi* api = nullptr;
  SQLHENV handle = SQL_NULL_HENV;  // null when not prepared
};

// Prepares the process environment: connection pooling one pool per driver,
// ODBC 3.80 (3 when the driver manager refuses it), strict pool matching and
// NUL-terminated output strings. Answers true only when every step succeeded;
// a failure leaves no environment, so that connection attempts fail later.
[[nodiscard]] bool PrepareProcessOdbcEnvironment();

// Frees the process environment, when there is one.
void ReleaseProcessOdbcEnvironment();

// The process environment (its handle is null while not prepared).
OdbcEnvironment ProcessOdbcEnvironment();

}  // namespace vantorel
