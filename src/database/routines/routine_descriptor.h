#pragma once
// What the server knows about one of its stored routines: its name, its
// parameters with their types and directions, whether it answers a return
// status, and the shapes of the result sets it returns. Both dialects' call
// texts come from here, so a call site never writes either by hand.
//
// On SQL Server the routine is called through the ODBC escape,
// "{? = call name(?,?)}" with a status and "{call name(?,?)}" without. On
// PostgreSQL it is a PROCEDURE called with native CALL: the status is its
// first parameter (INOUT integer), output parameters are INOUT parameters,
// and each result set is an INOUT refcursor after the others, which the
// routine opens under a fixed portal name the caller then drains.
#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The value types routine parameters and result columns take.
enum class RoutineType : uint8_t { kInt, kBigInt, kText, kTimestamp, kBool, kBinary, kSmallInt };

// Output parameters are input/output on both dialects: SQL Server's OUTPUT
// parameters take a value in as well.
enum class ParamDirection : uint8_t { kInput, kOutput };

struct RoutineParameter {
  std::u16string name;
  RoutineType type = RoutineType::kInt;
  ParamDirection direction = ParamDirection::kInput;
};

struct ResultColumn {
  std::u16string name;
  RoutineType type = RoutineType::kInt;
};

struct ResultSetShape {
  std::vector<ResultColumn> columns;
};

// The ODBC types a value of `type` is bound with.
SQLSMALLINT OdbcCType(RoutineType type);
SQLSMALLINT OdbcSqlType(RoutineType type);
// The type as a PostgreSQL declaration writes it and as the server prints it
// back in a routine's argument list.
std::u16string_view PostgresTypeName(RoutineType type);
std::u16string_view PostgresStoredTypeName(RoutineType type);

struct RoutineDescriptor {
  // The longest name PostgreSQL keeps unshortened (bytes; names are ASCII).
  static constexpr size_t kMaxNameLength = 63;

  std::u16string name;
  bool has_status = false;
  std::vector<RoutineParameter> parameters;
  std::vector<ResultSetShape> result_sets;
  // The routine decides from its data how many of `result_sets` it returns
  // (the first ones, at least one). SQL Server simply returns that many; on
  // PostgreSQL the routine still opens every cursor, leaving the others
  // empty, and says in its INOUT "set_count" parameter how many count.
  bool set_count_varies = false;

  // Every name (routine, parameters, columns) is a lower-case plain
  // identifier of at most kMaxNameLength characters, and the generated
  // parameter names stay free.
  bool IsValid() const;

  // "{? = call name(?,?)}" or "{call name(?,?)}"; without parameters
  // "{? = call name}" or "{call name}".
  std::u16string SqlServerCallText() const;
  // "CALL name(?,?,NULL)": status first, then the parameters, then the set
  // count when it varies, then one NULL per result set (the routine names
  // its own cursors).
  std::u16string PostgresCallText() const;
  std::u16string CallText(uint8_t dialect) const;

  // How many markers the SQL Server call text has: the status's, then one
  // per parameter in order.
  size_t MarkerCount() const { return parameters.size() + (has_status ? 1 : 0); }
  // The same for the PostgreSQL text, which adds the set count's.
  size_t PostgresMarkerCount() const { return MarkerCount() + (set_count_varies ? 1 : 0); }

  // The portal name of result set `index` (from 0): "<name>_<index + 1>".
  std::u16string CursorName(size_t index) const;
  // The argument list as the server prints it back for the procedure
  // (pg_get_function_identity_arguments), e.g.
  // "INOUT return_status integer, IN a integer, INOUT set_1 refcursor".
  std::u16string PostgresStoredArguments() const;
};

// Names the PostgreSQL header gives the status and the cursor parameters.
inline constexpr std::u16string_view kStatusParameterName = u"return_status";
inline constexpr std::u16string_view kCursorParameterPrefix = u"set_";
inline constexpr std::u16string_view kSetCountParameterName = u"set_count";

}  // namespace vantorel
