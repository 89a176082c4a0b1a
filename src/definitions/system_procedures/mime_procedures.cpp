/*
 * Builds the text of four procedures over the MIME table, each in T-SQL and in PostgreSQL form,
 * and hands both to the writer together with a routine descriptor. GenerateMimeProcedures looks up
 * the table name once, runs the four Queue helpers and answers true when at least one of them
 * queued something. The PostgreSQL bodies address their parameters by the names in the
 * descriptors, so renaming a parameter means changing both places.
 */
#include "definitions/system_procedures/mime_procedures.h"

#include <array>
#include <string>

#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// T-SQL silently cuts an argument to the declared VarChar width, while a PostgreSQL text parameter
// has no width. The PostgreSQL bodies therefore cut to the same two numbers themselves.
constexpr std::size_t kExtensionWidth = 128;
constexpr std::size_t kMimeTypeWidth = 512;

RoutineParameter MimeIn(std::u16string name) { return {std::move(name), RoutineType::kText, ParamDirection::kInput}; }

// "lower(m.ext) = lower(left(<routine>.ext, 128))".
std::u16string ExtensionMatches(std::u16string_view routine) {
  return u"lower(m.ext) = lower(" + CutParameter(routine, u"ext", kExtensionWidth) + u")";
}

bool QueueMimeList(ProcedureWriter& writer, const std::u16string& table) {
  const std::u16string tsql = TsqlProcedureText(
      u"prgetmimes", {}, u"SET NOCOUNT ON\nSELECT ext, ct FROM dbo." + table + u" ORDER BY ct\nRETURN @@ERROR");
  // RETURN QUERY rejects a column whose type differs from the declared one, hence the casts to
  // text, which match the descriptor's kText columns.
  const std::u16string statements =
      u"  RETURN QUERY SELECT m.ext::text, m.ct::text FROM " + table + u" m ORDER BY m.ct;\n";
  return writer.Queue(tsql, {GetMimesRoutine(), u"", statements});
}

bool QueueOne(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ext", TypeWords::VarChar(kExtensionWidth)}}};
  const std::u16string tsql =
      TsqlProcedureText(u"prgetmime", parameters,
                        u"SET NOCOUNT ON\nSELECT ext, ct FROM dbo." + table + u" WHERE ext = @ext\nRETURN @@ERROR");
  const std::u16string statements = u"  RETURN QUERY SELECT m.ext::text, m.ct::text FROM " + table + u" m WHERE " +
                                    ExtensionMatches(u"prgetmime") + u";\n";
  return writer.Queue(tsql, {GetMimeRoutine(), u"", statements});
}

// A second caller adding the same new extension at once finds the row the
// first one inserted and updates it instead of failing on the unique index
// of lower(ext).
bool QueueAddMime(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 2> parameters = {
      {{u"ext", TypeWords::VarChar(kExtensionWidth)}, {u"ct", TypeWords::VarChar(kMimeTypeWidth)}}};
  // Each branch of the IF is a single statement, so the closing RETURN runs after either and
  // reports the error number of the one that ran.
  const std::u16string tsql =
      TsqlProcedureText(u"praddmime", parameters,
                        u"IF EXISTS (SELECT ext FROM dbo." + table + u" WHERE ext = @ext)\nUPDATE dbo." + table +
                            u" SET ct = @ct WHERE ext = @ext\nELSE\nINSERT INTO dbo." + table +
                            u" (ext, ct) VALUES (@ext, @ct)\nRETURN @@ERROR");
  const std::u16string type = CutParameter(u"praddmime", u"mime", kMimeTypeWidth);
  // Used twice below: as the first attempt and inside the exception handler. With a stored 'PDF'
  // and the arguments 'pdf' and 'application/pdf', both sides lower to 'pdf', so the type is
  // replaced and the stored spelling 'PDF' stays. The SET target carries no alias because
  // PostgreSQL does not accept one there.
  const std::u16string update =
      u"UPDATE " + table + u" m SET ct = " + type + u" WHERE " + ExtensionMatches(u"praddmime") + u";\n";
  // FOUND reports on the UPDATE just before it, so no other statement may come between them. The
  // inner BEGIN block confines the rollback to the failed INSERT.
  const std::u16string statements = u"  " + update + u"  IF NOT FOUND THEN\n    BEGIN\n      INSERT INTO " + table +
                                    u" (ext, ct) VALUES (" + CutParameter(u"praddmime", u"ext", kExtensionWidth) +
                                    u", " + type + u");\n    EXCEPTION WHEN unique_violation THEN\n      " + update +
                                    u"    END;\n  END IF;\n";
  return writer.Queue(tsql, {AddMimeRoutine(), u"", statements});
}

bool QueueDelete(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"ext", TypeWords::VarChar(kExtensionWidth)}}};
  const std::u16string tsql =
      TsqlProcedureText(u"prdelmime", parameters, u"DELETE FROM dbo." + table + u" WHERE ext = @ext\nRETURN @@ERROR");
  const std::u16string statements = u"  DELETE FROM " + table + u" m WHERE " + ExtensionMatches(u"prdelmime") + u";\n";
  return writer.Queue(tsql, {DeleteMimeRoutine(), u"", statements});
}

RoutineDescriptor PairsDescriptor(std::u16string name, std::u16string extension_column, bool by_extension) {
  RoutineDescriptor routine{std::move(name), false, {}, {}};
  if (by_extension) routine.parameters.push_back(MimeIn(u"ext"));
  routine.result_sets.push_back({{{std::move(extension_column), RoutineType::kText}, {u"mime", RoutineType::kText}}});
  // Goes with the RETURN QUERY bodies; routines that open cursors such as set_1 leave this flag
  // alone.
  routine.set_returning = true;
  return routine;
}

}  // namespace

const RoutineDescriptor& GetMimesRoutine() {
  static const RoutineDescriptor routine = PairsDescriptor(u"prgetmimes", u"ext", false);
  return routine;
}

// A function's result columns share the parameters' name space: the
// extension column is "mime_ext" beside the parameter "ext".
const RoutineDescriptor& GetMimeRoutine() {
  static const RoutineDescriptor routine = PairsDescriptor(u"prgetmime", u"mime_ext", true);
  return routine;
}

const RoutineDescriptor& AddMimeRoutine() {
  static const RoutineDescriptor routine{u"praddmime", true, {MimeIn(u"ext"), MimeIn(u"mime")}, {}};
  return routine;
}

const RoutineDescriptor& DeleteMimeRoutine() {
  static const RoutineDescriptor routine{u"prdelmime", true, {MimeIn(u"ext")}, {}};
  return routine;
}

bool GenerateMimeProcedures(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kMimes);
  bool queued = QueueMimeList(writer, table);
  // The call stands left of the || on purpose: the other way round, one queued procedure would
  // make the remaining helpers be skipped.
  queued = QueueOne(writer, table) || queued;
  queued = QueueAddMime(writer, table) || queued;
  queued = QueueDelete(writer, table) || queued;
  return queued;
}

}  // namespace vantorel
