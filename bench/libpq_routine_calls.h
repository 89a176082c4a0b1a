#pragma once
// The reference side of the database benchmarks: the same routine calls sent
// through libpq, so that a figure compares the server's path with the client
// library's own.
#include <libpq-fe.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_cluster.h"
#include "database/routines/routine_descriptor.h"
#include "foundation/text/utf.h"

namespace vantorel {

// The libpq connection string of the cluster's database `database`.
inline std::string LibpqDatabaseConnInfo(const char16_t* database) {
  std::string info = LibpqConnInfo(*FindBenchCluster());
  const std::string::size_type at = info.find("dbname=postgres");
  return info.replace(at, 15, "dbname=" + NSquemot::ToUtf8(database));
}

// The instance's main and archive databases through libpq, closed with the
// holder; `open` tells whether both connected.
class LibpqDatabasePair {
 public:
  LibpqDatabasePair(const char16_t* main_name, const char16_t* archive_name)
      : main(PQconnectdb(LibpqDatabaseConnInfo(main_name).c_str())),
        archive(PQconnectdb(LibpqDatabaseConnInfo(archive_name).c_str())) {}
  LibpqDatabasePair(const LibpqDatabasePair&) = delete;
  LibpqDatabasePair& operator=(const LibpqDatabasePair&) = delete;
  ~LibpqDatabasePair() {
    PQfinish(main);
    PQfinish(archive);
  }
  bool open() const { return PQstatus(main) == CONNECTION_OK && PQstatus(archive) == CONNECTION_OK; }

  PGconn* const main;
  PGconn* const archive;
};

// "CALL name($1,...)" for the routine's parameters and its status.
inline std::string LibpqCallText(const RoutineDescriptor& routine) {
  std::string text = "CALL " + NSquemot::ToUtf8(routine.name) + "(";
  for (std::size_t i = 1; i <= routine.parameters.size() + 1; ++i) text += (i > 1 ? ",$" : "$") + std::to_string(i);
  return text + ")";
}

inline bool LibpqCommand(PGconn* connection, const char* text) {
  PGresult* result = PQexec(connection, text);
  const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
  PQclear(result);
  return ok;
}

// One call of a routine whose status, its first INOUT parameter, must come
// back 0 (a procedure with INOUT parameters answers them as one row). A
// refusal is printed, so that a failed run names its call.
inline bool LibpqStatusCall(PGconn* connection, const std::string& text, const std::vector<const char*>& values) {
  PGresult* result = PQexecParams(connection, text.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && std::string(PQgetvalue(result, 0, 0)) == "0";
  if (!ok) {
    std::fprintf(stderr, "%s: %s %s\n", text.c_str(), PQresultErrorMessage(result),
                 PQresultStatus(result) == PGRES_TUPLES_OK ? PQgetvalue(result, 0, 0) : "");
  }
  PQclear(result);
  return ok;
}

}  // namespace vantorel
