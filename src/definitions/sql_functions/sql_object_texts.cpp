/*
 * Writes the CREATE statements of the SQL functions and system views, each in a SQL Server and a
 * PostgreSQL form chosen by the dialect in the inputs. The PostgreSQL forms imitate the server's
 * own printing, with its casts, brackets and line breaks, because the texts are later compared
 * with what the database holds; a changed blank is enough to make an installed object count as
 * different. Names are inserted as they come, so they must have been checked by the caller.
 * SqlFunctionTexts, MainViewTexts and ArchiveViewTexts put the pieces in an order in which an
 * object follows those it uses.
 */
#include "definitions/sql_functions/sql_object_texts.h"

#include <string_view>

#include "database/ddl/sql_names.h"
#include "database/odbc/db_connect_params.h"

namespace vantorel {

// Position i belongs to right_columns[i] of the inputs, and the caller fills that array by the
// same index. Moving a name without moving its attribute would make a function answer for another
// right; isallfolds, for instance, sits at index 11.
const std::array<std::u16string_view, kRightFunctionCount> kRightFunctionNames = {
    u"isadmin",   u"ispuser",     u"isimport",   u"isexport", u"isdb",      u"isstat",
    u"isguest",   u"isunlock",    u"islive",     u"ismanage", u"isefiles",  u"isallfolds",
    u"isfimport", u"isdorequest", u"isdoaction", u"isrepeat", u"ispubload", u"isimpersonate"};

namespace {

// Takes bytes 6, 5, 4 and 3 of the key as year less 1900, month counted from 0, day and hour. Each
// byte is masked in place and then divided down: 124, 0, 15, 9 gives '2024-1-15 9:00:00'. The
// powers are taken as BigInt because 256 to the 6th does not fit an Int.
constexpr std::u16string_view kStattsSqlServer =
    u"RETURN CAST(CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 AS BigInt), 6))) / POWER(CAST(256 AS BigInt), "
    u"6)) + 1900 AS VarChar) + '-' + CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 AS BigInt), 5))) / "
    u"POWER(CAST(256 AS BigInt), 5)) + 1 AS VarChar) + '-' + CAST(((@times & (CAST(255 AS BigInt) * POWER(CAST(256 "
    u"AS BigInt), 4))) / POWER(CAST(256 AS BigInt), 4)) AS VarChar) + ' ' + CAST((@times & (CAST(255 AS BigInt) * "
    u"POWER(CAST(256 AS BigInt), 3))) / POWER(CAST(256 AS BigInt), 3) AS VarChar) + ':00:00' AS SmallDatetime)";

// The header of a function that views call, as the server prints it back.
constexpr std::u16string_view kOwnerRightsHeader =
    u"\n LANGUAGE sql\n STABLE SECURITY DEFINER\n SET search_path TO 'public', 'pg_temp'\nAS $function$";
// The line break after the closing quote is part of the text the server prints, so it has to stay
// for the comparison.
constexpr std::u16string_view kFunctionEnd = u"$function$\n";

bool IsPostgres(uint8_t dialect) { return dialect == kDialectPostgreSql; }

// "<alias>.<column>" as the server prints it.
std::u16string Qualified(std::u16string_view alias, std::u16string_view column) {
  std::u16string text(alias);
  text.push_back(u'.');
  // Quotes are set only where the server would print them, as in jl."out" of the job view. Quoting
  // each column would be valid SQL too, but would not match the printed text.
  const bool quoted = IsQuotedPostgresKeyWord(column);
  if (quoted) text.push_back(u'"');
  text.append(column);
  if (quoted) text.push_back(u'"');
  return text;
}

std::u16string Number(std::size_t value) {
  std::u16string digits;
  // The loop body runs before the test, so 0 gives "0" and not an empty text. Digits go in at the
  // front: 48 gives "8", then "48".
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value != 0);
  return digits;
}

// Finds the user by the number of the current database session. A session without a row in the
// logons table gives NULL. More than one row for a session would make the subquery fail, so lid
// has to be unique there.
std::u16string UserIdSqlServer(const SqlObjectInputs& inputs) {
  return u"CREATE FUNCTION dbo.userid() RETURNS BigInt\nAS\nBEGIN\nRETURN (SELECT uid FROM dbo." + inputs.logons_table +
         u" WHERE lid = @@SPID)\nEND";
}

std::u16string UserIdPostgres(const SqlObjectInputs& inputs) {
  std::u16string text = u"CREATE OR REPLACE FUNCTION public.userid()\n RETURNS bigint";
  // The shared header makes the function run with its owner's rights, so a caller can learn its
  // own uid without any right on the logons table.
  text.append(kOwnerRightsHeader);
  text.append(u"SELECT l.uid FROM public.").append(inputs.logons_table).append(u" l WHERE l.lid = pg_backend_pid()");
  text.append(kFunctionEnd);
  return text;
}

std::u16string RightSqlServer(const SqlObjectInputs& inputs, std::u16string_view name, const std::u16string& column) {
  std::u16string text = u"CREATE FUNCTION dbo.";
  text.append(name).append(u"() RETURNS Bit\nAS\nBEGIN\nRETURN (SELECT ");
  // An unmapped right selects the constant 0, but still from the user's row: a known user gets 0
  // and a session without a user gets NULL. A condition has to ask for = 1, so that both count as
  // no.
  text.append(column.empty() ? u"0" : column);
  text.append(u" FROM dbo.").append(inputs.users_table).append(u" WHERE ").append(inputs.users_key_column);
  text.append(u" = dbo.userid())\nEND");
  return text;
}

std::u16string RightPostgres(const SqlObjectInputs& inputs, std::u16string_view name, const std::u16string& column) {
  std::u16string text = u"CREATE OR REPLACE FUNCTION public.";
  text.append(name).append(u"()\n RETURNS boolean");
  text.append(kOwnerRightsHeader);
  // Unlike the SQL Server form, an unmapped right reads no table here and answers false even for a
  // session without a user. With a column, a missing row gives NULL.
  if (column.empty()) {
    text.append(u"SELECT false");
  } else {
    text.append(u"SELECT u.").append(column).append(u" FROM public.").append(inputs.users_table);
    text.append(u" u WHERE u.").append(inputs.users_key_column).append(u" = public.userid()");
  }
  text.append(kFunctionEnd);
  return text;
}

std::u16string StattsSqlServer() {
  std::u16string text = u"CREATE FUNCTION dbo.statts(@times BigInt) RETURNS SmallDateTime\nAS\nBEGIN\n";
  text.append(kStattsSqlServer).append(u"\nEND");
  return text;
}

// Byte `byte` of the key as an integer, plus `offset`.
std::u16string KeyByte(int byte, std::u16string_view offset) {
  // Shifts the wanted byte to the bottom and masks it: byte 6 becomes a shift by 48. The parameter
  // is qualified with the function's name, as statts.times.
  std::u16string text = u"CAST((statts.times >> " + Number(static_cast<std::size_t>(byte) * 8) + u") & 255 AS integer)";
  text.append(offset);
  return text;
}

std::u16string StattsPostgres() {
  // IMMUTABLE is right here because the result depends on the argument alone; the functions with
  // the shared header read tables and can be no more than STABLE.
  std::u16string text =
      u"CREATE OR REPLACE FUNCTION public.statts(times bigint)\n RETURNS timestamp without time zone\n LANGUAGE sql\n"
      u" IMMUTABLE SECURITY DEFINER\n SET search_path TO 'public', 'pg_temp'\nAS $function$SELECT make_timestamp(";
  // The arguments follow make_timestamp: year, month, day, hour, minute, second. Key bytes 124, 0,
  // 15, 9 give 2024, 1, 15, 9, 0, 0, the same time as in the SQL Server form.
  text.append(KeyByte(6, u" + 1900")).append(u", ").append(KeyByte(5, u" + 1")).append(u", ");
  text.append(KeyByte(4, u"")).append(u", ").append(KeyByte(3, u"")).append(u", 0, 0)");
  text.append(kFunctionEnd);
  return text;
}

// ---- views ----

std::u16string ViewHead(uint8_t dialect, std::u16string_view name) {
  // The two heads end differently: the PostgreSQL one already contains SELECT, while after the SQL
  // Server one the caller has to write it.
  std::u16string text = IsPostgres(dialect) ? u"CREATE OR REPLACE VIEW " : u"CREATE VIEW ";
  text.append(name);
  text.append(IsPostgres(dialect) ? u" AS\n SELECT " : u"\nAS\n");
  return text;
}

std::u16string StatsView(const ViewInputs& inputs) {
  if (!IsPostgres(inputs.dialect)) {
    std::u16string text = ViewHead(inputs.dialect, u"_stats");
    text.append(u"SELECT dbo.statts(id) AS dt, id, flags, ");
    // Stops one short of the end, because the last counter has to be system_users, which is
    // written separately with its mask. Writing the test as i + 1 < size keeps an empty list from
    // wrapping around.
    for (std::size_t i = 0; i + 1 < inputs.statistics_counters.size(); ++i) {
      text.append(inputs.statistics_counters[i]).append(u", ");
    }
    text.append(u"system_users & 0xFFFF AS system_users FROM dbo.").append(inputs.statistics_table);
    return text;
  }
  std::u16string text = ViewHead(inputs.dialect, u"_stats");
  text.append(u"statts(s.id) AS dt,\n    s.id,\n    s.flags,\n");
  for (std::size_t i = 0; i + 1 < inputs.statistics_counters.size(); ++i) {
    text.append(u"    s.").append(inputs.statistics_counters[i]).append(u",\n");
  }
  // The mask keeps the low 16 bits, so a stored 131077 (2 * 65536 + 5) is shown as 5. The brackets
  // and the cast around 65535 are how PostgreSQL prints the constant.
  text.append(u"    (s.system_users & (65535)::bigint) AS system_users\n   FROM ")
      .append(inputs.statistics_table)
      .append(u" s");
  return text;
}

// A statistics view: the time of the key, the key and `columns`.
std::u16string KeyedStatsView(const ViewInputs& inputs, std::u16string_view name, std::u16string_view table,
                              std::initializer_list<std::u16string_view> columns) {
  // The columns are written without passing through Qualified, so the lists given here may hold
  // only names that PostgreSQL prints without quotes. Their order is the column order of the view.
  std::u16string text = ViewHead(inputs.dialect, name);
  if (!IsPostgres(inputs.dialect)) {
    text.append(u"SELECT dbo.statts(id) AS dt, id");
    for (std::u16string_view column : columns) text.append(u", ").append(column);
    text.append(u"\nFROM dbo.").append(table);
    return text;
  }
  text.append(u"statts(t.id) AS dt,\n    t.id");
  for (std::u16string_view column : columns) text.append(u",\n    t.").append(column);
  text.append(u"\n   FROM ").append(table).append(u" t");
  return text;
}

// One text serves two views. _joblogs shows the log of all jobs without their output; _jobresults
// adds the output column and in return limits the rows to the user's own jobs, unless the user is
// an administrator. The inner join leaves out log rows whose job no longer exists.
std::u16string JobLogView(const ViewInputs& inputs, bool results) {
  const bool postgres = IsPostgres(inputs.dialect);
  std::u16string text = ViewHead(inputs.dialect, results ? u"_jobresults" : u"_joblogs");
  if (!postgres) {
    text.append(u"SELECT jl.jid, jl.ord, j.name, j.type, j.start, j.deleted, j.uid, jl.perf, jl.status, jl.detail");
    if (results) text.append(u", jl.out");
    text.append(u"\nFROM dbo.").append(inputs.job_log_table).append(u" AS jl\nJOIN ").append(inputs.jobs_table);
    text.append(u" AS j\nON jl.jid = j.id");
    // Bit is no truth value in SQL Server, hence the = 1, where PostgreSQL can use the boolean
    // result of isadmin directly. A NULL from either function lets no row through.
    if (results) text.append(u"\nWHERE j.uid = dbo.userid() OR dbo.isadmin() = 1");
    return text;
  }
  text.append(
      u"jl.jid,\n    jl.ord,\n    j.name,\n    j.type,\n    j.start,\n    j.deleted,\n    j.uid,\n    jl.perf,\n"
      u"    jl.status,\n    jl.detail");
  if (results) text.append(u",\n    jl.\"out\"");
  text.append(u"\n   FROM (").append(inputs.job_log_table).append(u" jl\n     JOIN ").append(inputs.jobs_table);
  text.append(u" j ON ((jl.jid = j.id)))");
  if (results) text.append(u"\n  WHERE ((j.uid = userid()) OR isadmin())");
  return text;
}

// One part of _files in the SQL Server form.
std::u16string FilePartSqlServer(const FileSource& source, bool with_size) {
  std::u16string text = u"SELECT " + source.name_column + u" AS name, ";
  // A source without a size column still yields NULL here, since the parts of a UNION must have
  // equally many columns. With with_size false the column is missing from all parts alike.
  if (with_size) text.append(source.size_column.empty() ? u"NULL" : source.size_column).append(u" AS size, ");
  text.append(u"'").append(source.table).append(u"' AS tbl, ").append(source.key_column);
  text.append(u" AS pkey FROM dbo.").append(source.table).append(u" WHERE ");
  if (!source.type_column.empty()) {
    // Arrays with a type column also hold rows that name no file, so only those of type 'file' are
    // taken.
    text.append(source.type_column).append(u" = 'file' AND ").append(source.name_column).append(u" <> '' AND ");
  } else {
    // The line break in place of the blank is part of the text compared with the stored view and
    // must not be evened out with the branch above.
    text.append(source.name_column).append(u" <> '' AND\n");
  }
  text.append(source.name_column).append(u" IS NOT NULL\n");
  return text;
}

// Appends a select item of a _files part as the server prints it: a plain
// column whose name is the item's name carries no alias.
void AppendPrintedItem(std::u16string& text, std::u16string_view expression, std::u16string_view column,
                       std::u16string_view alias) {
  text.append(expression);
  // An item built from a cast or a constant passes an empty column, which equals no alias, so its
  // AS is written. A column size shown as size stays plain t.size.
  if (column != alias) text.append(u" AS ").append(alias);
  // Ends in a comma, so another item must follow; in the _files parts that is tbl.
  text.append(u",\n    ");
}

// One part of _files in the PostgreSQL form, as the server prints it.
std::u16string FilePartPostgres(const FileSource& source, bool with_size) {
  const std::u16string name = Qualified(u"t", source.name_column);
  std::u16string text = u" SELECT ";
  // For column ref this gives t.ref AS name if the type already fits, otherwise (t.ref)::character
  // varying(260) AS name. A needless cast would be missing from the server's printout and break
  // the comparison, while a missing one would change the view column's type, which CREATE OR
  // REPLACE VIEW refuses.
  if (source.name_has_view_type) {
    AppendPrintedItem(text, name, source.name_column, u"name");
  } else {
    AppendPrintedItem(text, u"(" + name + u")::character varying(260)", {}, u"name");
  }
  if (with_size) {
    // Three cases: no size column gives a typed NULL, a bigint column stands alone, and another
    // type is cast to bigint. The variable declared in the second condition is still in scope in
    // the last branch.
    if (source.size_column.empty()) {
      AppendPrintedItem(text, u"NULL::bigint", {}, u"size");
    } else if (const std::u16string size = Qualified(u"t", source.size_column); source.size_has_view_type) {
      AppendPrintedItem(text, size, source.size_column, u"size");
    } else {
      AppendPrintedItem(text, u"(" + size + u")::bigint", {}, u"size");
    }
  }
  text.append(u"'").append(source.table).append(u"'::character varying(128) AS tbl,\n    ");
  text.append(Qualified(u"t", source.key_column));
  if (source.key_column != u"pkey") text.append(u" AS pkey");
  text.append(u"\n   FROM ").append(source.table).append(u" t\n  WHERE (");
  if (!source.type_column.empty()) {
    // The lower() makes the type test independent of case, so 'File' is accepted too.
    text.append(u"(lower((").append(Qualified(u"t", source.type_column)).append(u")::text) = 'file'::text) AND ");
  }
  // The doubled brackets and ::text casts follow the server's printing. An empty and a NULL name
  // both mean that the row refers to no file.
  text.append(u"((").append(name).append(u")::text <> ''::text) AND (").append(name).append(u" IS NOT NULL))");
  return text;
}

// The main database's view has the size column, the archive's has not. The first part's column
// names and order count for the whole UNION, so all parts must list the same items in the same
// sequence.
std::u16string FilesView(const ViewInputs& inputs, bool with_size) {
  const bool postgres = IsPostgres(inputs.dialect);
  std::u16string text = postgres ? u"CREATE OR REPLACE VIEW _files AS\n" : u"CREATE VIEW _files\nAS\n";
  if (inputs.file_sources.empty()) {
    // No document keeps a file: an empty view with the columns' types.
    if (postgres) {
      text.append(u" SELECT NULL::character varying(260) AS name,\n    ");
      if (with_size) text.append(u"NULL::bigint AS size,\n    ");
      text.append(u"NULL::character varying(128) AS tbl,\n    NULL::bigint AS pkey\n  WHERE (1 = 0)");
    } else {
      text.append(u"SELECT CAST(NULL AS VarChar(260)) AS name, ");
      if (with_size) text.append(u"CAST(NULL AS BigInt) AS size, ");
      text.append(u"CAST(NULL AS VarChar(128)) AS tbl, CAST(NULL AS BigInt) AS pkey WHERE 1=0");
    }
    return text;
  }
  for (std::size_t i = 0; i < inputs.file_sources.size(); ++i) {
    // A SQL Server part already ends with a line break and a PostgreSQL part does not, hence the
    // two separators. UNION without ALL also merges identical rows from different parts.
    if (i != 0) text.append(postgres ? u"\nUNION\n" : u"UNION\n");
    text.append(postgres ? FilePartPostgres(inputs.file_sources[i], with_size)
                         : FilePartSqlServer(inputs.file_sources[i], with_size));
  }
  return text;
}

std::u16string DeletedFilesView(const ViewInputs& inputs, bool archive) {
  // SQL counts characters from 1, so the file name proper starts one after the prefix: a prefix
  // length of 4, as for "out/", gives start 5.
  const std::u16string start = Number(inputs.out_file_prefix_length + 1);
  if (!IsPostgres(inputs.dialect)) {
    // Lists the rows of _files whose 29 characters after the prefix are not found in the file
    // table. SELECT * takes over the columns of _files, so the archive form has no size. A NULL
    // name in the file table would make NOT IN true for no row at all and empty the view.
    std::u16string text = u"CREATE VIEW _delfiles\nAS\nSELECT *\nFROM dbo._files\nWHERE SUBSTRING(name, " + start;
    text.append(u", 29) NOT IN (\n").append(archive ? u"\tSELECT " : u"SELECT ");
    // Names kept without extension are compared whole; otherwise the first 29 characters are cut
    // out, so that an extension behind them does not prevent a match.
    text.append(inputs.no_file_extension ? u"name" : u"LEFT(name, 29)");
    text.append(archive ? u"\n\tFROM " : u"\nFROM dbo.");
    // The archive has its own _files but looks up the file table in the main database, which needs
    // the three-part name and both databases on one server.
    if (archive) text.append(inputs.main_database).append(u".dbo.");
    text.append(inputs.file_stat_table).append(u")");
    return text;
  }
  // This form names f.size and so needs a _files built with the size column; the `archive` flag
  // has no influence here, and ArchiveViewTexts does not ask for this form. Both sides are lowered
  // to compare without regard to case.
  std::u16string text = u"CREATE OR REPLACE VIEW _delfiles AS\n SELECT f.name,\n    f.size,\n    f.tbl,\n    f.pkey\n";
  text.append(u"   FROM _files f\n  WHERE (NOT (lower(\"substring\"((f.name)::text, ").append(start);
  text.append(u", 29)) IN ( SELECT ");
  text.append(inputs.no_file_extension ? u"lower((s.name)::text) AS lower"
                                       : u"lower(\"left\"((s.name)::text, 29)) AS lower");
  text.append(u"\n           FROM ").append(inputs.file_stat_table).append(u" s)))");
  return text;
}

std::u16string PerfView(const ViewInputs& inputs) {
  // SQL Server keeps the star in the stored text, while PostgreSQL expands it when the view is
  // created; the columns are therefore listed one by one below to match its printout.
  if (!IsPostgres(inputs.dialect)) return u"CREATE VIEW _perf\nAS\nSELECT *\nFROM dbo." + inputs.perf_table;
  std::u16string text = ViewHead(inputs.dialect, u"_perf");
  for (std::size_t i = 0; i < inputs.perf_columns.size(); ++i) {
    if (i != 0) text.append(u",\n    ");
    text.append(u"p.").append(inputs.perf_columns[i]);
  }
  text.append(u"\n   FROM ").append(inputs.perf_table).append(u" p");
  return text;
}

}  // namespace

std::vector<std::u16string> SqlFunctionTexts(const SqlObjectInputs& inputs) {
  const bool postgres = IsPostgres(inputs.dialect);
  std::vector<std::u16string> texts;
  // userid has to come first, because the right functions call it and PostgreSQL checks a SQL
  // function's body when it is created. With the rights and statts this makes 18 + 2 = 20 texts.
  texts.push_back(postgres ? UserIdPostgres(inputs) : UserIdSqlServer(inputs));
  for (std::size_t i = 0; i < kRightFunctionCount; ++i) {
    texts.push_back(postgres ? RightPostgres(inputs, kRightFunctionNames[i], inputs.right_columns[i])
                             : RightSqlServer(inputs, kRightFunctionNames[i], inputs.right_columns[i]));
  }
  texts.push_back(postgres ? StattsPostgres() : StattsSqlServer());
  return texts;
}

// The views call userid, isadmin and statts, so the functions must exist in the database before
// these texts are run.
std::vector<std::u16string> MainViewTexts(const ViewInputs& inputs) {
  std::vector<std::u16string> texts;
  texts.push_back(StatsView(inputs));
  texts.push_back(
      KeyedStatsView(inputs, u"_querystats", inputs.query_stats_table,
                     {u"uid", u"setting", u"type", u"cnt", u"average", u"disp", u"averagefetch", u"dispfetch"}));
  texts.push_back(KeyedStatsView(inputs, u"_indexstats", inputs.index_stats_table, {u"xdsid", u"cnt"}));
  texts.push_back(KeyedStatsView(inputs, u"_actstats", inputs.act_stats_table,
                                 {u"name", u"success", u"fail", u"average", u"disp", u"maxdepth"}));
  texts.push_back(JobLogView(inputs, false));
  texts.push_back(JobLogView(inputs, true));
  texts.push_back(FilesView(inputs, true));
  // Has to follow _files, which it selects from.
  texts.push_back(DeletedFilesView(inputs, false));
  texts.push_back(PerfView(inputs));
  return texts;
}

std::vector<std::u16string> ArchiveViewTexts(const ViewInputs& inputs) {
  std::vector<std::u16string> texts;
  texts.push_back(FilesView(inputs, false));
  // The archive's _delfiles reads the main database, so it is made only if both lie on one server.
  // The dialect is tested again here, so the result does not hang on how the caller set the flag.
  if (inputs.same_db_server && !IsPostgres(inputs.dialect)) texts.push_back(DeletedFilesView(inputs, true));
  return texts;
}

}  // namespace vantorel
