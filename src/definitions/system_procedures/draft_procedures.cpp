/*
 * Builds the T-SQL and PostgreSQL texts of four routines that list, read, save and delete a user's
 * saved drafts. For each routine a descriptor gives the name, parameters and results, and a Write
 * function hands it to the writer's Queue together with the T-SQL text and the PL/pgSQL
 * statements. Names, order and widths of the parameters are written out separately for each
 * dialect, so a change to one has to be made in the others too. GenerateDraftProcedures runs the
 * Write functions in turn.
 */
#include "definitions/system_procedures/draft_procedures.h"

#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The widths of the drafts table's columns.
constexpr std::size_t kKeyWidth = 32;
// Bounds type as well as label and tplabel in prsavedraft.
constexpr std::size_t kLabelWidth = 256;

RoutineDescriptor DraftList() {
  RoutineDescriptor routine{
      u"prgetdraftslist", false, {{u"userid", RoutineType::kBigInt}}, {{{{u"draftlist", RoutineType::kText}}}}};
  // The PL/pgSQL body answers through RETURN QUERY, which PostgreSQL accepts only in a
  // set-returning function.
  routine.set_returning = true;
  return routine;
}

RoutineDescriptor GetDraft() {
  RoutineDescriptor routine{u"prgetdraft",
                            false,
                            {{u"userid", RoutineType::kBigInt}, {u"dkey", RoutineType::kText}},
                            {{{{u"clxml", RoutineType::kText}}}}};
  routine.set_returning = true;
  routine.spaced_markers = true;
  return routine;
}

RoutineDescriptor SaveDraft() {
  // The parameters stand in the same order as in WriteSaveDraft's T-SQL list, type ahead of dkey.
  // Five of the six are text, so a swap in one place alone would mix up values without a type
  // error.
  RoutineDescriptor routine{u"prsavedraft",
                            true,
                            {{u"userid", RoutineType::kBigInt},
                             {u"type", RoutineType::kText},
                             {u"dkey", RoutineType::kText},
                             {u"label", RoutineType::kText},
                             {u"tplabel", RoutineType::kText},
                             {u"clxml", RoutineType::kText}},
                            {}};
  routine.spaced_markers = true;
  return routine;
}

RoutineDescriptor DeleteDraft() {
  RoutineDescriptor routine{
      u"prdeldraft", true, {{u"userid", RoutineType::kBigInt}, {u"dkey", RoutineType::kText}}, {}};
  routine.spaced_markers = true;
  return routine;
}

// The draft of (@userid, @dkey), in both dialects.
std::u16string TsqlDraftMatch() { return u" WHERE userid = @userid AND dkey = @dkey"; }
// Begins with the alias d, so it has to follow the table name directly. The parameters carry the
// routine's name because userid and dkey are columns too, and PL/pgSQL rejects such bare names as
// ambiguous by default. With lower() on both sides a draft saved under "Ab1" is found by "AB1".
std::u16string PostgresDraftMatch(std::u16string_view routine, std::u16string_view key) {
  std::u16string text = u" d WHERE d.userid = ";
  text += routine;
  text += u".userid AND lower(d.dkey) = lower(";
  text += key;
  text += u')';
  return text;
}

bool WriteDraftList(ProcedureWriter& writer, const std::u16string& drafts) {
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}};
  // "user" and "update" are reserved words in T-SQL, hence the quoted aliases; they become
  // attribute names of the XML.
  std::u16string body =
      u"SET NOCOUNT ON\n"
      u"SELECT userid AS 'user', dkey, label, type, tplabel, udate AS 'update' FROM dbo.";
  body += drafts;
  body += u" WHERE userid = @userid FOR XML RAW\nRETURN @@ERROR";

  // xmlattributes leaves a NULL attribute out and writes a time in the ISO
  // form, as FOR XML RAW does; the aggregate of no row is NULL, which
  // answers no row.
  std::u16string statements =
      u"  RETURN QUERY SELECT x.list FROM (SELECT CAST(xmlagg(xmlelement(name row, xmlattributes(\n"
      u"    d.userid AS \"user\", d.dkey AS dkey, d.label AS label, d.type AS type, d.tplabel AS tplabel,\n"
      u"    d.udate AS \"update\"))) AS text) AS list\n"
      u"    FROM ";
  statements += drafts;
  statements += u" d WHERE d.userid = prgetdraftslist.userid) x\n    WHERE x.list IS NOT NULL;\n";
  return writer.Queue(TsqlProcedureText(u"prgetdraftslist", parameters, body), {DraftListRoutine(), u"", statements});
}

bool WriteGetDraft(ProcedureWriter& writer, const std::u16string& drafts) {
  const std::u16string key = writer.words().Vc(kKeyWidth);
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}, {u"dkey", key}};
  std::u16string body = u"SET NOCOUNT ON\nSELECT clxml FROM dbo.";
  body += drafts;
  body += TsqlDraftMatch();
  // Any further statement would reset @@ROWCOUNT, so this must follow the SELECT directly; 0 tells
  // the caller that there is no such draft.
  body += u"\nRETURN @@ROWCOUNT";

  std::u16string statements = u"  RETURN QUERY SELECT d.clxml FROM ";
  statements += drafts;
  // T-SQL silently shortens an argument to its parameter's declared length, while the PostgreSQL
  // parameter is plain text, so the width is given here. Reading, saving and deleting must use the
  // same width, or a longer key would be saved under one value and looked up under another.
  statements += PostgresDraftMatch(u"prgetdraft", CutParameter(u"prgetdraft", u"dkey", kKeyWidth));
  statements += u";\n";
  return writer.Queue(TsqlProcedureText(u"prgetdraft", parameters, body), {GetDraftRoutine(), u"", statements});
}

bool WriteSaveDraft(ProcedureWriter& writer, const std::u16string& drafts) {
  const TypeWords& words = writer.words();
  const std::u16string key = words.Vc(kKeyWidth);
  const std::u16string label = words.Vc(kLabelWidth);
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}, {u"Type", label},
                                      {u"dkey", key},         {u"Label", label},
                                      {u"TPLabel", label},    {u"clXML", std::u16string(words.Tx())}};
  std::u16string body = u"SET NOCOUNT ON\nIF (SELECT COUNT(*) FROM dbo.";
  body += drafts;
  body += TsqlDraftMatch();
  body += u") = 0\nINSERT INTO dbo.";
  body += drafts;
  body +=
      u" (dkey, userid, udate, type, label, tplabel, clxml)"
      u" VALUES (@dkey, @userid, GETDATE(), @Type, @Label, @TPLabel, @clXML)\n"
      u"ELSE\n"
      u"UPDATE dbo.";
  body += drafts;
  body += u" SET udate = GETDATE(), label = @Label, tplabel = @TPLabel, clxml = @clXML";
  body += TsqlDraftMatch();
  // Reads the error of whichever branch ran, the INSERT or the UPDATE.
  body += u"\nRETURN @@ERROR";

  std::u16string statements;
  // Writes each bounded parameter back to itself, so the statements below can use the plain names;
  // clxml has no width and is left out. The first element spells out its pair type because the
  // type of the braced ones after it is deduced from it.
  for (const auto& [name, width] : {std::pair<std::u16string_view, std::size_t>{u"type", kLabelWidth},
                                    {u"dkey", kKeyWidth},
                                    {u"label", kLabelWidth},
                                    {u"tplabel", kLabelWidth}}) {
    statements += u"  prsavedraft.";
    statements += name;
    statements += u" := ";
    statements += CutParameter(u"prsavedraft", name, width);
    statements += u";\n";
  }
  // The key was already cut by the loop above, so it goes in as it is. The text serves twice:
  // whole in the EXISTS test, and without its leading " d" in the UPDATE.
  const std::u16string match = PostgresDraftMatch(u"prsavedraft", u"prsavedraft.dkey");
  statements += u"  IF NOT EXISTS (SELECT 1 FROM ";
  statements += drafts;
  statements += match;
  statements += u") THEN\n    INSERT INTO ";
  statements += drafts;
  statements +=
      u" (dkey, userid, udate, type, label, tplabel, clxml)\n"
      u"      VALUES (prsavedraft.dkey, prsavedraft.userid, CAST(clock_timestamp() AS timestamp), prsavedraft.type,\n"
      u"        prsavedraft.label, prsavedraft.tplabel, prsavedraft.clxml);\n"
      u"  ELSE\n"
      u"    UPDATE ";
  statements += drafts;
  // PostgreSQL wants the alias before SET and does not allow it on the assigned columns, so those
  // stay bare while the values are qualified.
  statements +=
      u" d SET udate = CAST(clock_timestamp() AS timestamp), label = prsavedraft.label,\n"
      u"      tplabel = prsavedraft.tplabel, clxml = prsavedraft.clxml\n     ";
  statements += match.substr(2);  // the alias is already written
  statements += u";\n  END IF;\n";
  return writer.Queue(TsqlProcedureText(u"prsavedraft", parameters, body), {SaveDraftRoutine(), u"", statements});
}

// Any error of the delete answers 0, in T-SQL through @@ERROR and in
// PL/pgSQL by a block that catches it.
bool WriteDeleteDraft(ProcedureWriter& writer, const std::u16string& drafts) {
  const std::u16string key = writer.words().Vc(kKeyWidth);
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}, {u"dkey", key}};
  std::u16string body = u"SET NOCOUNT ON\nDELETE FROM dbo.";
  body += drafts;
  body += TsqlDraftMatch();
  // Deleting a draft that does not exist raises no error, so it answers 1 as well.
  body += u"\nIF @@ERROR <> 0 RETURN 0\nRETURN 1";

  std::u16string statements = u"  BEGIN\n    DELETE FROM ";
  statements += drafts;
  statements += PostgresDraftMatch(u"prdeldraft", CutParameter(u"prdeldraft", u"dkey", kKeyWidth));
  // The inner block makes PostgreSQL undo only the failed delete and go on, so the caller's
  // transaction stays usable.
  statements +=
      u";\n"
      u"    return_status := 1;\n"
      u"  EXCEPTION WHEN OTHERS THEN\n"
      u"    return_status := 0;\n"
      u"  END;\n";
  return writer.Queue(TsqlProcedureText(u"prdeldraft", parameters, body), {DeleteDraftRoutine(), u"", statements});
}

}  // namespace

// The descriptor is built on the first call and lives until the program ends, so the reference may
// be kept; the three accessors below work the same way.
const RoutineDescriptor& DraftListRoutine() {
  static const RoutineDescriptor routine = DraftList();
  return routine;
}

const RoutineDescriptor& GetDraftRoutine() {
  static const RoutineDescriptor routine = GetDraft();
  return routine;
}

const RoutineDescriptor& SaveDraftRoutine() {
  static const RoutineDescriptor routine = SaveDraft();
  return routine;
}

const RoutineDescriptor& DeleteDraftRoutine() {
  static const RoutineDescriptor routine = DeleteDraft();
  return routine;
}

bool GenerateDraftProcedures(ProcedureWriter& writer) {
  const std::u16string& drafts = writer.Table(SystemTable::kDrafts);
  bool queued = false;
  // The call stands left of ||, so it runs even when an earlier routine was already queued; the
  // other way round, the first success would skip the rest.
  queued = WriteDraftList(writer, drafts) || queued;
  queued = WriteGetDraft(writer, drafts) || queued;
  queued = WriteSaveDraft(writer, drafts) || queued;
  queued = WriteDeleteDraft(writer, drafts) || queued;
  return queued;
}

}  // namespace vantorel
