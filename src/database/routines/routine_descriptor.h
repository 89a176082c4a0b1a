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
// routine opens under a fixed portal name the caller then drains. A routine
// with no status and no outputs that returns one set may instead be a
// set-returning FUNCTION, read with SELECT * FROM name(?,?); one that
// answers the count of its rows before them returns its two sets from one
// such function, read with "SELECT count(*) FROM name(?,?);SELECT * FROM
// name(?,?)".
#include <sql.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// The value types routine parameters and result columns take.
// kNumeric takes its precision and scale from the parameter, kChar its
// width; kMoney is numeric(19,4) on PostgreSQL. Numeric values travel as
// text, so that no digit is lost to a binary form.
enum class RoutineType : uint8_t {
  kInt,
  kBigInt,
  kText,
  kTimestamp,
  kBool,
  kBinary,
  kSmallInt,
  kNumeric,
  kMoney,
  kChar,
  kDate,
  kTime
};

// Output parameters are input/output on both dialects: SQL Server's OUTPUT
// parameters take a value in as well.
enum class ParamDirection : uint8_t { kInput, kOutput };

struct RoutineParameter {
  std::u16string name;
  RoutineType type = RoutineType::kInt;
  ParamDirection direction = ParamDirection::kInput;
  // The precision of a kNumeric, the width of a kChar; 0 for the others.
  uint16_t size = 0;
  // The scale of a kNumeric.
  int16_t scale = 0;
  // The parameter defaults to NULL, and a caller may leave it out together
  // with every parameter after it (all of which must default too).
  bool defaulted = false;
};

struct ResultColumn {
  std::u16string name;
  RoutineType type = RoutineType::kInt;
};

struct ResultSetShape {
  std::vector<ResultColumn> columns;
  // At most this many rows reach the caller (0: all). On PostgreSQL the
  // cursor is read with "FETCH <n> FROM" instead of "FETCH ALL FROM", so a
  // bounded read costs only what it reads; the rest is closed unread.
  uint32_t row_limit = 0;
};

// The ODBC types a value of `type` is bound with.
SQLSMALLINT OdbcCType(RoutineType type);
SQLSMALLINT OdbcSqlType(RoutineType type);
// The type as a PostgreSQL declaration writes it and as the server prints it
// back in a routine's argument list.
std::u16string_view PostgresTypeName(RoutineType type);
std::u16string_view PostgresStoredTypeName(RoutineType type);
// The column size and decimal digits a parameter is bound with.
uint32_t OdbcColumnSize(const RoutineParameter& parameter);
int16_t OdbcDecimalDigits(const RoutineParameter& parameter);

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
  // A set-returning function (no outputs, one set) on PostgreSQL, read
  // without a transaction of its own. A status stays SQL Server's alone: the
  // function has none and a call through it answers 0 (it fails by raising).
  bool set_returning = false;
  // The SQL Server call of a routine without parameters keeps its empty
  // parentheses: "{? = call name()}".
  bool empty_parentheses = false;
  // The SQL Server call separates its markers with a comma and a space,
  // "{call name(?, ?)}", as the routine's callers write it.
  bool spaced_markers = false;
  // A set-returning routine that answers many rows (a whole table) runs on
  // PostgreSQL as a direct statement rather than from the connection's
  // prepared one: the driver reads a long result of a prepared statement
  // up to two and a half times slower.
  bool long_result = false;
  // A set-returning routine whose first set is the count of the rows of its
  // second (one bigint column). On PostgreSQL the function answers the rows
  // and both sets come from it in one batch, each streamed as a plain
  // SELECT streams: a cursor's FETCH would first build its whole result on
  // the server, about three times the SELECT's time for a long set.
  bool count_set = false;

  // Every name (routine, parameters, columns) is a lower-case plain
  // identifier of at most kMaxNameLength characters, the generated
  // parameter names stay free, defaulted parameters are the last ones, and a
  // set-returning routine has the shape it needs.
  bool IsValid() const;
  // How many arguments a caller may pass: every parameter, down to the
  // first defaulted one.
  size_t RequiredArguments() const;

  // "{? = call name(?,?)}" or "{call name(?,?)}"; without parameters
  // "{? = call name}" or "{call name}" (or with empty parentheses). The
  // overloads taking `arguments` leave out the defaulted parameters past
  // that many.
  std::u16string SqlServerCallText() const { return SqlServerCallText(parameters.size()); }
  std::u16string SqlServerCallText(size_t arguments) const;
  // "CALL name(?,?,NULL)": status first, then the parameters, then the set
  // count when it varies, then one NULL per result set (the routine names
  // its own cursors). With parameters left out, the set count and the
  // cursors follow in named form. A set-returning routine:
  // "SELECT * FROM name(?,?)", after "SELECT count(*) FROM name(?,?);" with
  // `count_set` (its markers twice).
  std::u16string PostgresCallText() const { return PostgresCallText(parameters.size()); }
  std::u16string PostgresCallText(size_t arguments) const;
  std::u16string CallText(uint8_t dialect) const { return CallText(dialect, parameters.size()); }
  std::u16string CallText(uint8_t dialect, size_t arguments) const;

  // The PostgreSQL batches a procedure call sends, each one round trip (the
  // driver writes the bound values into a batch). The first: the call, then
  // FETCH ALL from the first cursor, which `joined` (the transaction goes on
  // after the call) closes as well. The rest: FETCH ALL from every further
  // cursor, each closed when `joined`, else followed by the COMMIT of the
  // call's own transaction.
  std::u16string PostgresCallBatch(size_t arguments, bool joined) const;
  std::u16string PostgresRestBatch(bool joined) const;
  // CLOSE of every cursor after the first, for a joined call whose caller
  // stops reading before the rest batch.
  std::u16string PostgresCloseRest() const;

  // How many markers the SQL Server call text has: the status's, then one
  // per parameter in order.
  size_t MarkerCount() const { return parameters.size() + (has_status ? 1 : 0); }
  // The same for the PostgreSQL text, which adds the set count's, or
  // repeats the parameters' for the count set.
  size_t PostgresMarkerCount() const {
    return (parameters.size() + (PostgresHasStatus() ? 1 : 0)) * (count_set ? 2 : 1) + (set_count_varies ? 1 : 0);
  }
  // Whether the PostgreSQL twin takes the status as its first parameter.
  bool PostgresHasStatus() const { return has_status && !set_returning; }

  // The portal name of result set `index` (from 0): "<name>_<index + 1>".
  std::u16string CursorName(size_t index) const;
  // The argument list as the server prints it back for the procedure
  // (pg_get_function_identity_arguments), e.g.
  // "INOUT return_status integer, IN a integer, INOUT set_1 refcursor"; a
  // set-returning function's: "a integer".
  std::u16string PostgresStoredArguments() const;
  // The same with the defaults (pg_get_function_arguments), e.g.
  // "IN a integer, IN b text DEFAULT NULL::text, INOUT set_1 refcursor
  // DEFAULT NULL::refcursor": every parameter after the first defaulted one
  // defaults, the generated ones too.
  std::u16string PostgresPrintedArguments() const;
  // "TABLE(id integer, name text)" as pg_get_function_result prints a
  // set-returning function's result; a column named by a key word that is
  // not unreserved is quoted ("array" text).
  std::u16string PostgresResultText() const;
};

// Names the PostgreSQL header gives the status and the cursor parameters.
inline constexpr std::u16string_view kStatusParameterName = u"return_status";
inline constexpr std::u16string_view kCursorParameterPrefix = u"set_";
inline constexpr std::u16string_view kSetCountParameterName = u"set_count";

}  // namespace vantorel
