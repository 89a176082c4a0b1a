/*
 * Turns a routine's descriptor into the pieces a call needs: bind types and sizes, the call text
 * of either dialect, the PostgreSQL cursor batches, and the signature as the server prints it.
 * Names are pasted into the texts unescaped, so a descriptor has to pass IsValid before its texts
 * are used. The order status, parameters, set count, cursors is built twice, in PostgresArguments
 * for the signature and in PostgresCallText for the call, and the two must change together.
 */
#include "database/routines/routine_descriptor.h"

#include <sqlext.h>
#include <sqlucode.h>

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {
namespace {

// The declared and stored names differ where the server drops a modifier or spells a type out:
// money is declared numeric(19,4) but printed back as numeric, and time comes back as time without
// time zone.
struct TypeNames {
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  std::u16string_view declared;
  std::u16string_view stored;
  // The type of a NULL default as the server prints it ("NULL::bpchar").
  std::u16string_view default_cast;
};

// Indexed by RoutineType.
constexpr TypeNames kTypes[] = {
    {SQL_C_SLONG, SQL_INTEGER, u"integer", u"integer", u"integer"},
    {SQL_C_SBIGINT, SQL_BIGINT, u"bigint", u"bigint", u"bigint"},
    {SQL_C_WCHAR, SQL_WVARCHAR, u"text", u"text", u"text"},
    {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, u"timestamp", u"timestamp without time zone",
     u"timestamp without time zone"},
    {SQL_C_BIT, SQL_BIT, u"boolean", u"boolean", u"boolean"},
    {SQL_C_BINARY, SQL_LONGVARBINARY, u"bytea", u"bytea", u"bytea"},
    {SQL_C_SSHORT, SQL_SMALLINT, u"smallint", u"smallint", u"smallint"},
    {SQL_C_WCHAR, SQL_NUMERIC, u"numeric", u"numeric", u"numeric"},
    {SQL_C_WCHAR, SQL_NUMERIC, u"numeric(19,4)", u"numeric", u"numeric"},
    {SQL_C_WCHAR, SQL_WCHAR, u"character", u"character", u"bpchar"},
    {SQL_C_TYPE_DATE, SQL_TYPE_DATE, u"date", u"date", u"date"},
    {SQL_C_TYPE_TIME, SQL_TYPE_TIME, u"time", u"time without time zone", u"time without time zone"},
};

// What money is on both dialects: numeric(19,4), SQL Server's own range.
constexpr uint16_t kMoneyPrecision = 19;
constexpr int16_t kMoneyScale = 4;
// The widest numeric SQL Server keeps.
constexpr uint16_t kMaxNumericPrecision = 38;

// The enum value is the index, with no range check, so kTypes needs one row per RoutineType in the
// same order: kMoney is 8 and picks the ninth row, numeric(19,4).
const TypeNames& NamesOf(RoutineType type) { return kTypes[static_cast<size_t>(type)]; }

bool IsLowerPlainName(std::u16string_view name) {
  if (name.size() > RoutineDescriptor::kMaxNameLength || !IsPlainIdentifier(name)) return false;
  for (char16_t c : name) {
    if (c >= u'A' && c <= u'Z') return false;
  }
  return true;
}

// The prefix test reserves more than the numbered cursors: set_1 and set_count are caught, and so
// is a parameter called set_total.
bool IsGeneratedName(std::u16string_view name) {
  return name == kStatusParameterName || name.starts_with(kCursorParameterPrefix);
}

void AppendNumber(std::u16string& out, size_t number) {
  for (char c : std::to_string(number)) out.push_back(static_cast<char16_t>(c));
}

void AppendCursorStatement(std::u16string& out, std::u16string_view verb, const std::u16string& cursor) {
  if (!out.empty()) out += u';';
  out += verb;
  out += u" \"";
  out += cursor;  // a validated plain name
  out += u'"';
}

// "FETCH ALL FROM", or "FETCH <n> FROM" for a set with a row limit.
std::u16string FetchVerb(const ResultSetShape& set) {
  if (set.row_limit == 0) return u"FETCH ALL FROM";
  std::u16string verb = u"FETCH ";
  for (char c : std::to_string(set.row_limit)) verb.push_back(static_cast<char16_t>(c));
  verb += u" FROM";
  return verb;
}

void AppendMarkers(std::u16string& out, size_t count, bool spaced = false) {
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out.append(spaced ? u", " : u",");
    out.push_back(u'?');
  }
}

// PlanInstall compares this text with the server's, so spacing, modes and type names have to match
// its print exactly; hence the stored type name and not the declared one.
std::u16string PostgresArguments(const RoutineDescriptor& routine, bool defaults) {
  std::u16string text;
  // A function's input parameters carry no mode; a procedure marks every one.
  const std::u16string_view in = routine.set_returning ? u"" : u"IN ";
  bool defaulted = false;
  auto append = [&](std::u16string_view mode, std::u16string_view parameter, std::u16string_view type,
                    std::u16string_view cast, bool has_default) {
    if (!text.empty()) text += u", ";
    text += mode;
    text += parameter;
    text += u' ';
    text += type;
    // Once one parameter defaults, the flag stays set for those that follow, since PostgreSQL
    // wants a default on every later input parameter. With a required, b defaulted and one result
    // set, b and set_1 get DEFAULT NULL and a does not.
    defaulted = defaulted || has_default;
    if (defaults && defaulted) {
      text += u" DEFAULT NULL::";
      text += cast;
    }
  };
  if (routine.PostgresHasStatus()) append(u"INOUT ", kStatusParameterName, u"integer", u"integer", false);
  for (const RoutineParameter& parameter : routine.parameters) {
    append(parameter.direction == ParamDirection::kOutput ? u"INOUT " : in, parameter.name,
           NamesOf(parameter.type).stored, NamesOf(parameter.type).default_cast, parameter.defaulted);
  }
  if (routine.set_returning) return text;
  if (routine.set_count_varies) append(u"INOUT ", kSetCountParameterName, u"integer", u"integer", false);
  for (size_t i = 0; i < routine.result_sets.size(); ++i) {
    std::u16string cursor(kCursorParameterPrefix);
    AppendNumber(cursor, i + 1);
    append(u"INOUT ", cursor, u"refcursor", u"refcursor", false);
  }
  return text;
}

}  // namespace

SQLSMALLINT OdbcCType(RoutineType type) { return NamesOf(type).c_type; }
SQLSMALLINT OdbcSqlType(RoutineType type) { return NamesOf(type).sql_type; }
std::u16string_view PostgresTypeName(RoutineType type) { return NamesOf(type).declared; }
std::u16string_view PostgresStoredTypeName(RoutineType type) { return NamesOf(type).stored; }

uint32_t OdbcColumnSize(const RoutineParameter& parameter) {
  switch (parameter.type) {
    case RoutineType::kMoney:
      return kMoneyPrecision;
    case RoutineType::kNumeric:
    case RoutineType::kChar:
      return parameter.size;
    case RoutineType::kDate:
      return 10;  // yyyy-mm-dd
    case RoutineType::kTime:
      return 8;  // hh:mm:ss
    default:
      return 0;
  }
}

int16_t OdbcDecimalDigits(const RoutineParameter& parameter) {
  switch (parameter.type) {
    case RoutineType::kMoney:
      return kMoneyScale;
    case RoutineType::kNumeric:
      return parameter.scale;
    default:
      return 0;
  }
}

bool RoutineDescriptor::IsValid() const {
  if (!IsLowerPlainName(name)) return false;
  if (set_count_varies && result_sets.empty()) return false;
  // The longest cursor name must fit as well.
  if (!result_sets.empty() && CursorName(result_sets.size() - 1).size() > kMaxNameLength) return false;
  bool defaulted = false;
  for (const RoutineParameter& parameter : parameters) {
    if (!IsLowerPlainName(parameter.name) || IsGeneratedName(parameter.name)) return false;
    // Rejects a required parameter behind a defaulted one, so the flag cannot fall back to false
    // once set; RequiredArguments relies on this when it counts only the leading run.
    if (defaulted && !parameter.defaulted) return false;
    defaulted = parameter.defaulted;
    if (parameter.type == RoutineType::kNumeric &&
        (parameter.size == 0 || parameter.size > kMaxNumericPrecision || parameter.scale < 0 ||
         parameter.scale > static_cast<int16_t>(parameter.size))) {
      return false;
    }
    if (parameter.type == RoutineType::kChar && parameter.size == 0) return false;
    if (set_returning && parameter.direction == ParamDirection::kOutput) return false;
  }
  if (set_returning && (set_count_varies || result_sets.size() != (count_set ? 2U : 1U))) return false;
  // front() is reached only for a set-returning routine, and the check before has by then
  // established two sets, so the list is not empty here. The count has to be a lone bigint, the
  // type PostgreSQL's count(*) gives.
  if (count_set && (!set_returning || result_sets.front().columns.size() != 1 ||
                    result_sets.front().columns.front().type != RoutineType::kBigInt)) {
    return false;
  }
  for (const ResultSetShape& shape : result_sets) {
    if (shape.columns.empty()) return false;
    for (const ResultColumn& column : shape.columns) {
      if (!IsLowerPlainName(column.name)) return false;
    }
  }
  return true;
}

size_t RoutineDescriptor::RequiredArguments() const {
  size_t required = 0;
  while (required < parameters.size() && !parameters[required].defaulted) ++required;
  return required;
}

std::u16string RoutineDescriptor::SqlServerCallText(size_t arguments) const {
  std::u16string text = has_status ? u"{? = call " : u"{call ";
  text += name;
  // Without parameters the escape has no parentheses, "{call prgetusers}",
  // unless the routine's callers write them.
  if (arguments > 0 || empty_parentheses) {
    text += u'(';
    AppendMarkers(text, arguments, spaced_markers);
    text += u')';
  }
  text += u'}';
  return text;
}

// Arguments left out shift the positions behind them, so from there the generated parameters are
// passed by name. Take p with a status, a, a defaulted b, a varying set count and one set: with
// one argument, markers is 2 and the text is CALL p(?,?,set_count => ?,set_1 => NULL). Passed by
// position, the set count's marker would land in b.
std::u16string RoutineDescriptor::PostgresCallText(size_t arguments) const {
  if (set_returning) {
    auto select = [this, arguments](std::u16string_view what) {
      std::u16string text = u"SELECT ";
      text += what;
      text += u" FROM ";
      text += name;
      text += u'(';
      AppendMarkers(text, arguments);
      text += u')';
      return text;
    };
    // Each SELECT carries its own markers, so two arguments make four, and the values have to be
    // bound twice in the same order.
    return count_set ? select(u"count(*)") + u';' + select(u"*") : select(u"*");
  }
  std::u16string text = u"CALL ";
  text += name;
  text += u'(';
  const size_t markers = (PostgresHasStatus() ? 1 : 0) + arguments;
  AppendMarkers(text, markers);
  // Past a parameter left out, the generated ones go by name.
  const bool named = arguments < parameters.size();
  bool first = markers == 0;
  auto separate = [&text, &first]() {
    if (!first) text += u',';
    first = false;
  };
  if (set_count_varies) {
    separate();
    if (named) {
      text += kSetCountParameterName;
      text += u" => ";
    }
    // The count comes back through a bound buffer, so it takes a marker where the cursors, whose
    // names are known beforehand, take NULL.
    text += u'?';
  }
  for (size_t i = 0; i < result_sets.size(); ++i) {
    separate();
    if (named) {
      text += kCursorParameterPrefix;
      AppendNumber(text, i + 1);
      text += u" => ";
    }
    text += u"NULL";
  }
  text += u')';
  return text;
}

std::u16string RoutineDescriptor::CallText(uint8_t dialect, size_t arguments) const {
  return dialect == kDialectSqlServer ? SqlServerCallText(arguments) : PostgresCallText(arguments);
}

std::u16string RoutineDescriptor::PostgresCallBatch(size_t arguments, bool joined) const {
  std::u16string text = PostgresCallText(arguments);
  if (set_returning || result_sets.empty()) return text;
  AppendCursorStatement(text, FetchVerb(result_sets[0]), CursorName(0));
  // In the caller's transaction the portal would stay open after the call, and a second run would
  // fail on opening the same fixed name. For p with one argument and two sets the joined batch is
  // CALL p(?,NULL,NULL);FETCH ALL FROM "p_1";CLOSE "p_1".
  if (joined) AppendCursorStatement(text, u"CLOSE", CursorName(0));
  return text;
}

std::u16string RoutineDescriptor::PostgresRestBatch(bool joined) const {
  std::u16string text;
  // A function's sets all come from its one batch.
  if (set_returning) return text;
  for (size_t i = 1; i < result_sets.size(); ++i) {
    AppendCursorStatement(text, FetchVerb(result_sets[i]), CursorName(i));
    if (joined) AppendCursorStatement(text, u"CLOSE", CursorName(i));
  }
  // A routine with at most one set leaves the text empty and gets no COMMIT, as it has no
  // transaction of its own to end. Two sets outside the caller's transaction give FETCH ALL FROM
  // "p_2";COMMIT.
  if (!joined && !text.empty()) text += u";COMMIT";
  return text;
}

std::u16string RoutineDescriptor::PostgresCloseRest() const {
  std::u16string text;
  if (set_returning) return text;
  // Starts at the second cursor because a joined call batch has already closed the first; closing
  // that again would raise an error and abort the transaction.
  for (size_t i = 1; i < result_sets.size(); ++i) AppendCursorStatement(text, u"CLOSE", CursorName(i));
  return text;
}

// PostgresRoutineSource writes this name into the routine's body and the batches fetch from it, so
// a new form works only once the routines are reinstalled.
std::u16string RoutineDescriptor::CursorName(size_t index) const {
  std::u16string cursor = name;
  cursor += u'_';
  for (char c : std::to_string(index + 1)) cursor.push_back(static_cast<char16_t>(c));
  return cursor;
}

std::u16string RoutineDescriptor::PostgresStoredArguments() const { return PostgresArguments(*this, false); }

std::u16string RoutineDescriptor::PostgresPrintedArguments() const { return PostgresArguments(*this, true); }

// PlanInstall compares this with the result the server reports, so one missing quote would have
// the function dropped and created on every install.
std::u16string RoutineDescriptor::PostgresResultText() const {
  std::u16string text = u"TABLE(";
  if (!result_sets.empty()) {
    bool first = true;
    // A counted function's rows are its last set.
    for (const ResultColumn& column : result_sets.back().columns) {
      if (!first) text += u", ";
      first = false;
      // The server prints a key word that is not unreserved in quotes.
      if (IsQuotedPostgresKeyWord(column.name)) {
        text += u'"';
        text += column.name;
        text += u'"';
      } else {
        text += column.name;
      }
      text += u' ';
      text += PostgresStoredTypeName(column.type);
    }
  }
  text += u')';
  return text;
}

}  // namespace vantorel
