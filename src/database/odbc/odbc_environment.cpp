/*
 * Builds the ODBC environment and publishes its handle only after the attributes are set, so
 * readers see either null or a configured handle. The first check and the final store are separate
 * steps, so preparation must not run on two threads at once.
 */
#include "database/odbc/odbc_environment.h"

#include <atomic>

#include "database/odbc/odbc_result.h"

namespace vantorel {
namespace {

// Written by process initialisation and shutdown only, read by every connect.
std::atomic<SQLHENV> process_environment{SQL_NULL_HENV};

}  // namespace

bool PrepareProcessOdbcEnvironment() {
  if (process_environment.load() != SQL_NULL_HENV) return true;
  const OdbcApi& api = UnixOdbcApi();
  // Pooling is a process-wide setting made on the null handle, hence before the environment is
  // allocated.
  bool ok = Succeeded(api.SetEnvAttr(SQL_NULL_HENV, SQL_ATTR_CONNECTION_POOLING,
                                     reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), SQL_IS_UINTEGER));
  SQLHANDLE env = SQL_NULL_HENV;
  if (!Succeeded(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  if (!Succeeded(api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0)) &&
      !Succeeded(api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    ok = false;
  }
  // The call stands left of `&&`, so it runs even when an earlier step has already failed.
  ok = Succeeded(api.SetEnvAttr(env, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_STRICT_MATCH),
                                SQL_IS_UINTEGER)) &&
       ok;
  ok = Succeeded(api.SetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)) && ok;
  if (!ok) {
    api.FreeHandle(SQL_HANDLE_ENV, env);
    return false;
  }
  process_environment.store(env);
  return true;
}

void ReleaseProcessOdbcEnvironment() {
  // The exchange leaves null behind, so a repeated release frees nothing twice.
  SQLHENV env = process_environment.exchange(SQL_NULL_HENV);
  if (env != SQL_NULL_HENV) UnixOdbcApi().FreeHandle(SQL_HANDLE_ENV, env);
}

OdbcEnvironment ProcessOdbcEnvironment() { return OdbcEnvironment{&UnixOdbcApi(), process_environment.load()}; }

}  // namespace vantorel
