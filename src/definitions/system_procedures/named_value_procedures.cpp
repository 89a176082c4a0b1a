/*
 * Generates the four procedures that read, add, set and delete named values. Each Write function
 * assembles a T-SQL body and the matching PostgreSQL statements around the same table name, then
 * queues both with the routine's descriptor. Reading, setting and deleting share one row filter
 * per dialect, kTsqlMatch and PostgresMatch, so a change to the matching rule belongs in both.
 * Adding uses no filter and reports the new identity through its output parameter.
 */
#include "definitions/system_procedures/named_value_procedures.h"

#include <vector>

#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The widths of tblhash's name and text value.
constexpr std::size_t kValueNameWidth = 64;
// Applied twice: as the declared width of @strvalue in T-SQL, and as an explicit cut on
// PostgreSQL, where the parameter is plain text without a width.
constexpr std::size_t kValueTextWidth = 256;

// Shared by praddhash, which returns the identity through id, and prsethash, which takes id as a
// filter. TsqlValueParameters lists the same names in the same order and has to stay in step with
// this list.
std::vector<RoutineParameter> ValueParameters(bool id_output) {
  return {{u"name", RoutineType::kText},
          {u"id", RoutineType::kBigInt, id_output ? ParamDirection::kOutput : ParamDirection::kInput},
          {u"intvalue", RoutineType::kBigInt},
          {u"bitvalue", RoutineType::kBool},
          {u"dtvalue", RoutineType::kTimestamp},
          {u"strvalue", RoutineType::kText}};
}

// The result set starts with id and then name, as the SELECT lists in WriteGetNamedValues do,
// whereas the parameters start with name.
RoutineDescriptor GetNamedValues() {
  return {u"prgethash",
          true,
          {{u"name", RoutineType::kText}, {u"id", RoutineType::kBigInt}},
          {{{{u"id", RoutineType::kBigInt},
             {u"name", RoutineType::kText},
             {u"intvalue", RoutineType::kBigInt},
             {u"bitvalue", RoutineType::kBool},
             {u"dtvalue", RoutineType::kTimestamp},
             {u"strvalue", RoutineType::kText}}}}};
}

RoutineDescriptor AddNamedValue() { return {u"praddhash", true, ValueParameters(true), {}}; }

RoutineDescriptor SetNamedValues() { return {u"prsethash", true, ValueParameters(false), {}}; }

RoutineDescriptor DeleteNamedValues() {
  return {u"prdelhash", true, {{u"name", RoutineType::kText}, {u"id", RoutineType::kBigInt}}, {}};
}

// M: the rows of @name and @id, a NULL one matching any.
constexpr std::u16string_view kTsqlMatch = u" WHERE (@name IS NULL OR name = @name) AND (@id IS NULL OR id = @id)";

// The text starts with the alias h, so it must directly follow the table name. For prdelhash the
// name part becomes "prdelhash.name IS NULL OR lower(h.name) = lower(left(prdelhash.name, 64))".
// Parameters and columns share the names name and id; the routine and alias prefixes keep them
// apart, and without them PostgreSQL would find the reference ambiguous.
std::u16string PostgresMatch(std::u16string_view routine) {
  std::u16string text = u" h WHERE (";
  text += routine;
  text += u".name IS NULL OR lower(h.name) = lower(";
  text += CutParameter(routine, u"name", kValueNameWidth);
  text += u"))\n      AND (";
  text += routine;
  text += u".id IS NULL OR h.id = ";
  text += routine;
  text += u".id)";
  return text;
}

// The caller supplies the type of name, which follows the writer's choice of character type, while
// strvalue is declared as plain VarChar in either case.
std::vector<TsqlParameter> TsqlValueParameters(const std::u16string& name, bool id_output) {
  return {{u"name", name},       {u"id", u"BigInt", id_output}, {u"intvalue", u"BigInt"},
          {u"bitvalue", u"Bit"}, {u"dtvalue", u"DateTime"},     {u"strvalue", TypeWords::VarChar(kValueTextWidth)}};
}

bool WriteGetNamedValues(ProcedureWriter& writer, const std::u16string& hash, const std::u16string& name) {
  const TsqlParameter parameters[] = {{u"name", name}, {u"id", u"BigInt"}};
  std::u16string body = u"SET NOCOUNT ON\nSELECT id, name, intvalue, bitvalue, dtvalue, strvalue FROM dbo.";
  body += hash;
  body += kTsqlMatch;
  body += u"\nRETURN @@ERROR";

  std::u16string statements =
      u"  OPEN set_1 FOR SELECT h.id, h.name, h.intvalue, h.bitvalue, h.dtvalue, h.strvalue FROM ";
  statements += hash;
  statements += PostgresMatch(u"prgethash");
  statements += u";\n";
  return writer.Queue(TsqlProcedureText(u"prgethash", parameters, body), {GetNamedValuesRoutine(), u"", statements});
}

// An insert error is answered before @id is touched; @@IDENTITY is read
// right behind the insert.
bool WriteAddNamedValue(ProcedureWriter& writer, const std::u16string& hash, const std::u16string& name) {
  const std::vector<TsqlParameter> parameters = TsqlValueParameters(name, true);
  // One SELECT fetches both values because every T-SQL statement resets @@ERROR; reading
  // @@IDENTITY first in a statement of its own would lose the insert's error number.
  std::u16string body = u"SET NOCOUNT ON\nDECLARE @error Int, @identity BigInt\nINSERT INTO dbo.";
  body += hash;
  body +=
      u" (name, intvalue, bitvalue, dtvalue, strvalue) VALUES (@name, @intvalue, @bitvalue, @dtvalue, @strvalue)\n"
      u"SELECT @error = @@ERROR, @identity = @@IDENTITY\n"
      u"IF @error <> 0 RETURN @error\n"
      u"SET @id = @identity\n"
      u"RETURN @@ERROR";

  // The alias h lets RETURNING name the column h.id apart from the output parameter praddhash.id,
  // which then receives the identity of exactly the row inserted here.
  std::u16string statements = u"  INSERT INTO ";
  statements += hash;
  statements += u" AS h (name, intvalue, bitvalue, dtvalue, strvalue)\n    VALUES (";
  statements += CutParameter(u"praddhash", u"name", kValueNameWidth);
  statements += u", praddhash.intvalue, praddhash.bitvalue, praddhash.dtvalue,\n      ";
  statements += CutParameter(u"praddhash", u"strvalue", kValueTextWidth);
  statements += u")\n    RETURNING h.id INTO praddhash.id;\n";
  return writer.Queue(TsqlProcedureText(u"praddhash", parameters, body), {AddNamedValueRoutine(), u"", statements});
}

// Name and id only select rows and are not changed themselves. All four values are written as
// given, so a NULL argument clears its column: intvalue 5 with the other three NULL leaves the
// matching rows with 5 and three NULLs.
bool WriteSetNamedValues(ProcedureWriter& writer, const std::u16string& hash, const std::u16string& name) {
  const std::vector<TsqlParameter> parameters = TsqlValueParameters(name, false);
  std::u16string body = u"SET NOCOUNT ON\nUPDATE dbo.";
  body += hash;
  body += u" SET intvalue = @intvalue, bitvalue = @bitvalue, dtvalue = @dtvalue, strvalue = @strvalue";
  body += kTsqlMatch;
  body += u"\nRETURN @@ERROR";

  std::u16string statements = u"  UPDATE ";
  statements += hash;
  statements +=
      u" h SET intvalue = prsethash.intvalue, bitvalue = prsethash.bitvalue,\n      dtvalue = prsethash.dtvalue, "
      u"strvalue = ";
  statements += CutParameter(u"prsethash", u"strvalue", kValueTextWidth);
  statements += u"\n     ";
  // The alias h already stands behind the table name, ahead of SET. Dropping the first two
  // characters turns " h WHERE (" into " WHERE (", so the alias is not written a second time.
  statements += PostgresMatch(u"prsethash").substr(2);
  statements += u";\n";
  return writer.Queue(TsqlProcedureText(u"prsethash", parameters, body), {SetNamedValuesRoutine(), u"", statements});
}

bool WriteDeleteNamedValues(ProcedureWriter& writer, const std::u16string& hash, const std::u16string& name) {
  const TsqlParameter parameters[] = {{u"name", name}, {u"id", u"BigInt"}};
  std::u16string body = u"SET NOCOUNT ON\nDELETE FROM dbo.";
  body += hash;
  body += kTsqlMatch;
  body += u"\nRETURN @@ERROR";

  std::u16string statements = u"  DELETE FROM ";
  statements += hash;
  statements += PostgresMatch(u"prdelhash");
  statements += u";\n";
  return writer.Queue(TsqlProcedureText(u"prdelhash", parameters, body), {DeleteNamedValuesRoutine(), u"", statements});
}

}  // namespace

const RoutineDescriptor& GetNamedValuesRoutine() {
  static const RoutineDescriptor routine = GetNamedValues();
  return routine;
}

const RoutineDescriptor& AddNamedValueRoutine() {
  static const RoutineDescriptor routine = AddNamedValue();
  return routine;
}

const RoutineDescriptor& SetNamedValuesRoutine() {
  static const RoutineDescriptor routine = SetNamedValues();
  return routine;
}

const RoutineDescriptor& DeleteNamedValuesRoutine() {
  static const RoutineDescriptor routine = DeleteNamedValues();
  return routine;
}

bool GenerateNamedValueProcedures(ProcedureWriter& writer) {
  const std::u16string& hash = writer.Table(SystemTable::kHash);
  const std::u16string name = writer.words().Vc(kValueNameWidth);
  bool queued = false;
  // Each helper is called before queued is tested, so a procedure queued earlier does not keep the
  // later ones from being generated.
  queued = WriteGetNamedValues(writer, hash, name) || queued;
  queued = WriteAddNamedValue(writer, hash, name) || queued;
  queued = WriteSetNamedValues(writer, hash, name) || queued;
  queued = WriteDeleteNamedValues(writer, hash, name) || queued;
  return queued;
}

}  // namespace vantorel
