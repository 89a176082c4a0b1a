/*
 * Builds the SQL texts of an array table's five row routines for both dialects, and the
 * descriptors through which callers bind them. The T-SQL side joins the columns into comma lists
 * and sets these into fixed templates. The PostgreSQL side starts from the descriptors, writes
 * only the statements and has the routine emitter add the rest. RowRoutineDescriptors therefore
 * runs before PostgresRowProcedures and on the same inputs, because the bodies address their
 * parameters by the descriptor's routine name. Parameter order is written out twice, in the T-SQL
 * templates and in the descriptors, and the two must stay in step. Nothing here keeps state or
 * talks to a database.
 */
#include "definitions/arrays/row_procedure_texts.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "database/ddl/sql_type_code.h"
#include "database/routines/routine_emitter.h"
#include "foundation/text/ascii.h"

namespace vantorel {
namespace {

// The comma lists of one column set for the T-SQL templates. All four keep the same column order,
// since an INSERT pairs names with values by position. Columns a and b of type Int give
// "@a\tInt,\n@b\tInt", "a = @a, b = @b", "a, b" and "@a, @b".
struct ColumnLists {
  std::u16string declarations;
  std::u16string assignments;
  std::u16string names;
  std::u16string values;
};

ColumnLists ListsOf(const std::vector<RowProcedureColumn>& columns) {
  ColumnLists lists;
  for (const RowProcedureColumn& column : columns) {
    // An empty name list marks the first column, so separators go only between entries. This
    // relies on column names not being empty.
    if (!lists.names.empty()) {
      lists.declarations.append(u",\n");
      lists.assignments.append(u", ");
      lists.names.append(u", ");
      lists.values.append(u", ");
    }
    lists.declarations.append(u"@").append(column.name).append(u"\t").append(column.type);
    lists.assignments.append(column.name).append(u" = @").append(column.name);
    lists.names.append(column.name);
    lists.values.append(u"@").append(column.name);
  }
  return lists;
}

// The names alone, for the archive read: its column set can be wider than the one ListsOf is
// given, and it declares no parameters for them.
std::u16string Joined(const std::vector<RowProcedureColumn>& columns) {
  std::u16string text;
  for (const RowProcedureColumn& column : columns) {
    if (!text.empty()) text.append(u", ");
    text.append(column.name);
  }
  return text;
}

// The digits are ASCII, so widening them one by one gives the correct UTF-16 text.
void AppendNumber(std::u16string& text, uint32_t value) {
  for (char c : std::to_string(value)) text.push_back(static_cast<char16_t>(c));
}

// An input parameter; an output one has its direction changed afterwards by the caller.
// `defaulted` marks a parameter the call may leave out, as "= NULL" does in the T-SQL text.
RoutineParameter Parameter(std::u16string name, RoutineType type, bool defaulted = false) {
  RoutineParameter parameter{std::move(name), type, ParamDirection::kInput};
  parameter.defaulted = defaulted;
  return parameter;
}

// The name is folded to lower case just as ArgumentValue folds it, so the declared parameter and
// its uses in the body agree.
RoutineParameter ColumnParameter(const RowProcedureColumn& column) {
  RoutineParameter parameter = Parameter(NSquemot::LowerAsciiCopy(column.name), column.value.type);
  parameter.size = column.value.size;
  parameter.scale = column.value.scale;
  return parameter;
}

void AddColumnParameters(RoutineDescriptor& routine, const std::vector<RowProcedureColumn>& columns) {
  for (const RowProcedureColumn& column : columns) routine.parameters.push_back(ColumnParameter(column));
}

// Describes a read in either database: the key, for the archive also the time, and one result set
// with the given columns.
RoutineDescriptor ReadRoutine(std::u16string_view stem, bool archive, bool nested,
                              const std::vector<RowProcedureColumn>& columns) {
  RoutineDescriptor routine;
  routine.name = u"pr_" + NSquemot::LowerAsciiCopy(stem);
  routine.parameters.push_back(Parameter(u"key", RoutineType::kBigInt));
  if (archive) routine.parameters.push_back(Parameter(u"dt", RoutineType::kTimestamp));
  routine.set_returning = true;
  ResultSetShape shape;
  for (const RowProcedureColumn& column : columns)
    shape.columns.push_back({NSquemot::LowerAsciiCopy(column.name), column.value.type});
  // "__deleted__" is added only next to real columns. Added alone it would give a read without
  // columns a result shape, and the descriptor would no longer count as invalid.
  if (nested && !shape.columns.empty()) shape.columns.push_back({u"__deleted__", RoutineType::kBool});
  routine.result_sets.push_back(std::move(shape));
  return routine;
}

// The part shared by all writing routines: a status, the columns, then the two row markers of a
// nested array. The archive save appends its own parameters after these, so the order here matches
// the start of the T-SQL declarations.
RoutineDescriptor WriteRoutine(std::u16string prefix, std::u16string_view stem,
                               const std::vector<RowProcedureColumn>& columns, bool nested) {
  RoutineDescriptor routine;
  routine.name = std::move(prefix) + NSquemot::LowerAsciiCopy(stem);
  routine.has_status = true;
  AddColumnParameters(routine, columns);
  if (nested) {
    routine.parameters.push_back(Parameter(u"__order__", RoutineType::kBigInt));
    routine.parameters.push_back(Parameter(u"__deleted__", RoutineType::kBool));
  }
  return routine;
}

// "<routine>.<parameter>", cut and cast as the column stores it.
std::u16string ArgumentValue(std::u16string_view routine, const RowProcedureColumn& column) {
  // The routine name in front tells the parameter from the table column of the same name; a bare
  // name would be ambiguous in PL/pgSQL.
  std::u16string value(routine);
  value.append(u".").append(NSquemot::LowerAsciiCopy(column.name));
  // Column b of routine ps_x with a cut of 40 becomes "left(ps_x.b, 40)". Zero means no limit and
  // must skip this step, because left(..., 0) would store an empty text.
  if (column.value.cut != 0) {
    std::u16string cut = u"left(" + value + u", ";
    AppendNumber(cut, column.value.cut);
    cut.push_back(u')');
    value = std::move(cut);
  }
  // The cast comes last and in parentheses, so it applies to the whole expression: a money column
  // m gives "(ps_x.m)::money".
  if (!column.value.write_cast.empty()) value = u"(" + value + u")" + std::u16string(column.value.write_cast);
  return value;
}

// The PostgreSQL counterpart of ColumnLists. It has no declarations, since the header is generated
// from the descriptor.
struct TwinLists {
  std::u16string names;        // "a, b"
  std::u16string values;       // "r.a, left(r.b, 40)"
  std::u16string assignments;  // "a = r.a, b = left(r.b, 40)"
};

TwinLists TwinListsOf(std::u16string_view routine, const std::vector<RowProcedureColumn>& columns) {
  TwinLists lists;
  for (const RowProcedureColumn& column : columns) {
    if (!lists.names.empty()) {
      lists.names.append(u", ");
      lists.values.append(u", ");
      lists.assignments.append(u", ");
    }
    // One expression serves both INSERT and UPDATE, so a value is cut and cast alike in either.
    // The assigned column stays bare, because PostgreSQL does not accept a table alias before a
    // SET target.
    const std::u16string value = ArgumentValue(routine, column);
    lists.names.append(column.name);
    lists.values.append(value);
    lists.assignments.append(column.name).append(u" = ").append(value);
  }
  return lists;
}

// "t.a, t.b::text" (and ", t.__deleted__" for a nested array).
std::u16string ReadList(const std::vector<RowProcedureColumn>& columns, bool nested) {
  std::u16string list;
  for (const RowProcedureColumn& column : columns) {
    if (!list.empty()) list.append(u", ");
    list.append(u"t.").append(column.name).append(column.value.read_cast);
  }
  // Without columns this would leave a leading comma, but the read's descriptor is then invalid
  // and CreateText discards the statement.
  if (nested) list.append(u", t.__deleted__");
  return list;
}

// An invalid descriptor gives an empty text, which the caller must treat as "nothing to create".
std::u16string CreateText(const RoutineDescriptor& routine, std::u16string_view statements) {
  if (!routine.IsValid()) return {};
  return PostgresCreateText(routine, PostgresRoutineSource(routine, u"", statements));
}

}  // namespace

// Fills the T-SQL templates without checking the columns: with `columns` empty, the main texts and
// the archive save are not valid SQL, so the caller has to test for that before using them. The
// main and archive versions of pr_ and ps_ share their names, as they belong to different
// databases.
RowProcedureTexts SqlServerRowProcedures(const RowProcedureInputs& inputs) {
  const ColumnLists lists = ListsOf(inputs.columns);
  const std::u16string stem(inputs.stem);
  const std::u16string table = u"dbo.rt_" + stem;
  // Starts with a comma because it always follows the column declarations. All three writing
  // procedures of a nested array use it, in the order WriteRoutine gives the descriptor.
  const std::u16string order_params = inputs.nested ? u",\n@__order__\tBigInt,\n@__deleted__\tBit" : u"";
  RowProcedureTexts texts;

  texts.main_read = u"CREATE PROCEDURE pr_" + stem + u"\n@key\tBigInt\nAS\nSELECT " + lists.names;
  // Nested rows are chosen by tak and come back in __order__, those marked deleted included, with
  // the mark as the last column. Otherwise the row is found by pdk.
  texts.main_read.append(inputs.nested ? u", __deleted__ FROM " + table + u" WHERE tak = @key ORDER BY __order__"
                                       : u" FROM " + table + u" WHERE pdk = @key");

  // @psk or @pdk in the WHERE clause is declared only through the column lists, so that key column
  // must be among inputs.columns.
  texts.main_save = u"CREATE PROCEDURE ps_" + stem + u"\n" + lists.declarations + order_params + u"\nAS\nUPDATE " +
                    table + u" SET " + lists.assignments;
  texts.main_save.append(inputs.nested ? u", __order__ = @__order__, __deleted__ = @__deleted__ WHERE psk = @psk"
                                       : u" WHERE pdk = @pdk");
  // @@ERROR is reset by every statement, so it has to be returned directly after the UPDATE.
  texts.main_save.append(u"\nRETURN @@ERROR");

  // Names and values are extended by the same two columns in the same order for a nested array;
  // changing one side alone would store values in the wrong columns.
  texts.main_insert = u"CREATE PROCEDURE pn_" + stem + u"\n" + lists.declarations + order_params +
                      u"\nAS\nINSERT INTO " + table + u" (" + lists.names;
  texts.main_insert.append(inputs.nested ? u", __order__, __deleted__) VALUES (" : u") VALUES (");
  texts.main_insert.append(lists.values).append(inputs.nested ? u", @__order__, @__deleted__)" : u")");
  texts.main_insert.append(u"\nRETURN @@ERROR");

  // Uses the wider archive column set, so a stored version can be read with fields that role 1
  // does not have.
  const std::u16string archive_columns = Joined(inputs.archive_columns);
  texts.archive_read = u"CREATE PROCEDURE pr_" + stem + u"\n@key\tBigInt,\n@dt\tDateTime\nAS\nSELECT ";
  // The inner query picks the highest __histid__ per psk among versions not later than @dt, and
  // the join fetches those rows. If a psk has versions 10, 14 and 20 stored at 9:00, 10:00 and
  // 11:00, a @dt of 10:30 gives version 14. The subquery exposes only __histkey__, so the
  // unqualified column names stay unambiguous.
  if (inputs.nested) {
    texts.archive_read.append(archive_columns)
        .append(u", __deleted__\nFROM (SELECT MAX(__histid__) AS __histkey__\nFROM ")
        .append(table)
        .append(u" AS ti\nWHERE tak = @key AND __histdt__ <= @dt\nGROUP BY psk) AS tx\nJOIN ")
        .append(table)
        .append(u"\nON __histid__ = __histkey__\nORDER BY __order__ \n");
  } else {
    // Descending order with TOP 1 gives the newest version up to @dt, or no row when the first
    // version is later than that.
    texts.archive_read.append(u"TOP 1 ")
        .append(archive_columns)
        .append(u" FROM ")
        .append(table)
        .append(u" WHERE pdk = @key AND __histdt__ <= @dt ORDER BY __HistID__ DESC");
  }

  // Saving to the archive inserts a new version each time and leaves earlier ones as they are. The
  // version's time is passed in as @__dt__, not taken from the server clock.
  texts.archive_save = u"CREATE PROCEDURE ps_" + stem + u"\n" + lists.declarations;
  if (inputs.nested) {
    texts.archive_save.append(order_params)
        .append(u",\n@__dt__\tDateTime\nAS\nINSERT INTO ")
        .append(table)
        .append(u" (")
        .append(lists.names)
        .append(u", __order__, __deleted__, __histdt__) VALUES (")
        .append(lists.values)
        .append(u", @__order__, @__deleted__, @__dt__)\nRETURN @@ERROR");
  } else {
    // Writes the version first and the ht_ row second, leaving at the first error. @err holds the
    // code because testing @@ERROR would already reset it. @@IDENTITY must be read right after the
    // ht_ insert, as it gives the last identity value generated in the session. No transaction is
    // opened here, so keeping the two inserts together is up to the caller. The parameters with "=
    // NULL" may be omitted.
    texts.archive_save
        .append(
            u",\n@__author__\tBigInt,\n@__histid__\tBigInt\tOUTPUT,\n@__dt__\tDateTime,\n@label\tVarChar(200) = NULL,\n"
            u"@numkey\tBigInt = NULL,\n@date\tDateTime = NULL,\n@optionA\tBit = NULL,\n@optionB\tBit = NULL,\n"
            u"@impersonate\tBigInt = NULL\nAS\nDECLARE @err Int\nINSERT INTO ")
        .append(table)
        .append(u" (")
        .append(lists.names)
        .append(u", __histdt__) VALUES (")
        .append(lists.values)
        .append(u", @__dt__)\nSET @err = @@ERROR\nIF @err <> 0 RETURN @err\nINSERT INTO dbo.ht_")
        .append(stem)
        .append(
            u" (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (@pdk, "
            u"@__author__, @impersonate, @__dt__, @label, @date, @optionA, @optionB, @numkey)\nSET @err = "
            u"@@ERROR\nIF @err <> 0 RETURN @err\nSET @__histid__ = @@IDENTITY\nRETURN @@ERROR");
  }
  return texts;
}

// Chooses how a column travels through a PostgreSQL routine. Where the stored type differs from
// the parameter type, the casts bridge the two, since RETURN QUERY demands that the selected types
// match the declared result.
RowValueType PostgresRowValueType(uint8_t data_type, uint32_t length, uint16_t scale, bool short_date_time) {
  RowValueType value;
  // `size` has 16 bits, so longer lengths are capped instead of wrapping: 70000 becomes 65535,
  // where a plain cast would give 4464.
  const auto width = static_cast<uint16_t>(std::min<uint32_t>(length, UINT16_MAX));
  switch (data_type) {
    case kSqlBigInt:
      value.type = RoutineType::kBigInt;
      break;
    case kSqlChar:
      value.type = RoutineType::kChar;
      value.size = width;
      value.cut = width;
      break;
    // These travel as text, which carries no width, so the limit is applied by the cut on writing,
    // and reading needs a cast from the stored type.
    case kSqlVarChar:
    case kSqlImageReference:
    case kSqlFileReference:
      value.type = RoutineType::kText;
      value.cut = width;
      value.read_cast = u"::text";
      break;
    // Date and time columns are narrow types only with short_date_time; otherwise both travel as
    // full timestamps.
    case kSqlDate:
      value.type = short_date_time ? RoutineType::kDate : RoutineType::kTimestamp;
      break;
    case kSqlTime:
      value.type = short_date_time ? RoutineType::kTime : RoutineType::kTimestamp;
      break;
    case kSqlNumeric:
      value.type = RoutineType::kNumeric;
      value.size = width;
      value.scale = static_cast<int16_t>(scale);
      break;
    // Money travels as numeric text or number on the caller's side of the casts: read through
    // "::numeric" and turned back with "::money" when stored.
    case kSqlMoney:
      value.type = RoutineType::kMoney;
      value.read_cast = u"::numeric";
      value.write_cast = u"::money";
      break;
    case kSqlBit:
      value.type = RoutineType::kBool;
      break;
    case kSqlDateTime:
      value.type = RoutineType::kTimestamp;
      break;
    // PostgreSQL has no one-byte integer, so the next wider type is used.
    case kSqlTinyInt:
      value.type = RoutineType::kSmallInt;
      break;
    case kSqlText:
      value.type = RoutineType::kText;
      break;
    default:  // the binary types, stored as bytea
      value.type = RoutineType::kBinary;
      break;
  }
  return value;
}

// Reads the names, value types and nesting of the inputs, but not the declared T-SQL type names,
// so inputs made for either dialect give the same descriptors.
RowRoutines RowRoutineDescriptors(const RowProcedureInputs& inputs) {
  RowRoutines routines;
  routines.main_read = ReadRoutine(inputs.stem, false, inputs.nested, inputs.columns);
  routines.main_save = WriteRoutine(u"ps_", inputs.stem, inputs.columns, inputs.nested);
  routines.main_insert = WriteRoutine(u"pn_", inputs.stem, inputs.columns, inputs.nested);
  routines.archive_read = ReadRoutine(inputs.stem, true, inputs.nested, inputs.archive_columns);
  routines.archive_save = WriteRoutine(u"ps_", inputs.stem, inputs.columns, inputs.nested);
  RoutineDescriptor& save = routines.archive_save;
  // From here on the order repeats the T-SQL archive save: a nested array adds only the time, the
  // root also the data of its history row.
  if (inputs.nested) {
    save.parameters.push_back(Parameter(u"__dt__", RoutineType::kTimestamp));
  } else {
    save.parameters.push_back(Parameter(u"__author__", RoutineType::kBigInt));
    RoutineParameter history_id = Parameter(u"__histid__", RoutineType::kBigInt);
    // The id of the new history row comes back through this parameter.
    history_id.direction = ParamDirection::kOutput;
    save.parameters.push_back(std::move(history_id));
    save.parameters.push_back(Parameter(u"__dt__", RoutineType::kTimestamp));
    // The defaulted parameters must stay at the end, because PostgreSQL requires every input
    // parameter after a defaulted one to have a default too.
    save.parameters.push_back(Parameter(u"label", RoutineType::kText, true));
    save.parameters.push_back(Parameter(u"numkey", RoutineType::kBigInt, true));
    save.parameters.push_back(Parameter(u"date", RoutineType::kTimestamp, true));
    save.parameters.push_back(Parameter(u"optiona", RoutineType::kBool, true));
    save.parameters.push_back(Parameter(u"optionb", RoutineType::kBool, true));
    save.parameters.push_back(Parameter(u"impersonate", RoutineType::kBigInt, true));
  }
  return routines;
}

// `routines` must come from RowRoutineDescriptors with these same inputs; otherwise the bodies
// would name parameters that the headers do not declare.
RowProcedureTexts PostgresRowProcedures(const RowProcedureInputs& inputs, const RowRoutines& routines) {
  // The stem is used as it is, while routine names are lower-cased. Unquoted names are folded by
  // PostgreSQL, so "rt_Doc" finds rt_doc.
  const std::u16string table = u"rt_" + std::u16string(inputs.stem);
  RowProcedureTexts texts;

  const std::u16string& main_read = routines.main_read.name;
  // Columns are reached through the alias t and the parameter through the function's name, which
  // keeps a column and a parameter apart.
  std::u16string read = u"  RETURN QUERY SELECT " + ReadList(inputs.columns, inputs.nested) + u" FROM " + table +
                        u" AS t WHERE t." + (inputs.nested ? u"tak" : u"pdk") + u" = " + main_read + u".key";
  if (inputs.nested) read.append(u" ORDER BY t.__order__");
  texts.main_read = CreateText(routines.main_read, read + u";\n");

  const std::u16string& main_save = routines.main_save.name;
  // For stem "x" with columns pdk and a, both without cut or cast, the root's statement becomes
  // "UPDATE rt_x AS t SET pdk = ps_x.pdk, a = ps_x.a WHERE t.pdk = ps_x.pdk".
  const TwinLists save_lists = TwinListsOf(main_save, inputs.columns);
  std::u16string update = u"  UPDATE " + table + u" AS t SET " + save_lists.assignments;
  if (inputs.nested) {
    update.append(u", __order__ = ")
        .append(main_save)
        .append(u".__order__, __deleted__ = ")
        .append(main_save)
        .append(u".__deleted__ WHERE t.psk = ")
        .append(main_save)
        .append(u".psk");
  } else {
    update.append(u" WHERE t.pdk = ").append(main_save).append(u".pdk");
  }
  texts.main_save = CreateText(routines.main_save, update + u";\n");

  const std::u16string& main_insert = routines.main_insert.name;
  const TwinLists insert_lists = TwinListsOf(main_insert, inputs.columns);
  std::u16string insert = u"  INSERT INTO " + table + u" (" + insert_lists.names;
  // The value list stays open here, since a nested array adds two more values; the closing
  // parenthesis comes with the final semicolon.
  insert.append(inputs.nested ? u", __order__, __deleted__) VALUES (" : u") VALUES (").append(insert_lists.values);
  if (inputs.nested) {
    insert.append(u", ").append(main_insert).append(u".__order__, ").append(main_insert).append(u".__deleted__");
  }
  texts.main_insert = CreateText(routines.main_insert, insert + u");\n");

  const std::u16string& archive_read = routines.archive_read.name;
  const std::u16string archive_list = ReadList(inputs.archive_columns, inputs.nested);
  std::u16string history;
  if (inputs.nested) {
    // The newest version of every row not later than dt, in row order.
    history = u"  RETURN QUERY SELECT " + archive_list + u" FROM (SELECT MAX(ti.__histid__) AS __histkey__ FROM " +
              table + u" AS ti WHERE ti.tak = " + archive_read + u".key AND ti.__histdt__ <= " + archive_read +
              u".dt GROUP BY ti.psk) AS tx JOIN " + table + u" AS t ON t.__histid__ = tx.__histkey__ ORDER BY " +
              u"t.__order__;\n";
  } else {
    // LIMIT 1 over descending ids does the work of TOP 1 in the T-SQL text.
    history = u"  RETURN QUERY SELECT " + archive_list + u" FROM " + table + u" AS t WHERE t.pdk = " + archive_read +
              u".key AND t.__histdt__ <= " + archive_read + u".dt ORDER BY t.__histid__ DESC LIMIT 1;\n";
  }
  texts.archive_read = CreateText(routines.archive_read, history);

  const std::u16string& archive_save = routines.archive_save.name;
  const TwinLists version_lists = TwinListsOf(archive_save, inputs.columns);
  std::u16string version = u"  INSERT INTO " + table + u" (" + version_lists.names;
  if (inputs.nested) {
    version.append(u", __order__, __deleted__, __histdt__) VALUES (")
        .append(version_lists.values)
        .append(u", ")
        .append(archive_save)
        .append(u".__order__, ")
        .append(archive_save)
        .append(u".__deleted__, ")
        .append(archive_save)
        .append(u".__dt__);\n");
  } else {
    const std::u16string& r = archive_save;
    // No error test is needed between the two inserts, because a failing statement raises an error
    // and the next one is not reached. RETURNING puts the new id straight into the output
    // parameter, where T-SQL reads @@IDENTITY. The label is cut to 200 characters by hand, as a
    // text parameter has no width, to match VarChar(200).
    version.append(u", __histdt__) VALUES (")
        .append(version_lists.values)
        .append(u", ")
        .append(r)
        .append(u".__dt__);\n  INSERT INTO ht_")
        .append(inputs.stem)
        .append(u" AS h (dkey, userid, impersonate, __histdt__, label, date, optiona, optionb, numkey) VALUES (")
        .append(r + u".pdk, " + r + u".__author__, " + r + u".impersonate, " + r + u".__dt__, left(" + r +
                u".label, 200), " + r + u".date, " + r + u".optiona, " + r + u".optionb, " + r + u".numkey")
        .append(u") RETURNING h.__histid__ INTO ")
        .append(r)
        .append(u".__histid__;\n");
  }
  texts.archive_save = CreateText(routines.archive_save, version);
  return texts;
}

}  // namespace vantorel
