/*
 * Builds the text of the two procedures that read and store XML settings, once as T-SQL and once
 * as PL/pgSQL, and hands both forms to the ProcedureWriter. The writing functions pair the two
 * texts with the descriptor that callers bind by position, so a parameter added or moved has to
 * change in the descriptor, the T-SQL parameter list and the bodies alike. The settings table's
 * name comes from the writer, and GenerateSettingProcedures answers whether either procedure was
 * queued.
 */
#include "definitions/system_procedures/setting_procedures.h"

#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// prgetsetting reads by a type two characters narrower than the column.
constexpr std::size_t kReadTypeWidth = 30;
constexpr std::size_t kSettingTypeWidth = 32;

RoutineDescriptor GetSetting() {
  RoutineDescriptor routine{
      u"prgetsetting",
      false,
      {{u"type", RoutineType::kText}, {u"tbid", RoutineType::kBigInt}, {u"userid", RoutineType::kBigInt}},
      {{{{u"clxml", RoutineType::kText}}}}};
  // The PostgreSQL twin answers its row through RETURN QUERY, so it has to be declared
  // set-returning.
  routine.set_returning = true;
  return routine;
}

// "user" and "delete" are key words on PostgreSQL: the parameters are
// called otherwise there (callers bind by position).
RoutineDescriptor SaveSetting() {
  return {u"prsavesetting",
          true,
          {{u"userid", RoutineType::kBigInt},
           {u"remove", RoutineType::kBool},
           {u"type", RoutineType::kText},
           {u"tbid", RoutineType::kBigInt},
           {u"clxml", RoutineType::kText}},
          {}};
}

bool WriteGetSetting(ProcedureWriter& writer, const std::u16string& settings) {
  const std::u16string type = writer.words().Vc(kReadTypeWidth);
  const TsqlParameter parameters[] = {{u"type", type}, {u"tbid", u"BigInt"}, {u"userid", u"BigInt"}};
  // The row of the given user sorts ahead of the common one: with rows for userid 7 and NULL, a
  // call for 7 takes the first and a call for 8 the NULL row. The table has no such fallback; a
  // setting stored with tbid NULL is found just when @tbid is NULL.
  std::u16string body = u"SET NOCOUNT ON\nSELECT TOP 1 clxml FROM dbo.";
  body += settings;
  body +=
      u" WHERE type = @type AND (userid = @userid OR userid IS NULL)"
      u" AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL)) ORDER BY UserID DESC\n"
      u"RETURN @@ROWCOUNT";

  std::u16string statements = u"  RETURN QUERY SELECT s.clxml FROM ";
  statements += settings;
  statements += u" s\n    WHERE lower(s.type) = lower(";
  statements += CutParameter(u"prgetsetting", u"type", kReadTypeWidth);
  statements +=
      u")\n"
      u"      AND (s.userid = prgetsetting.userid OR s.userid IS NULL)\n"
      u"      AND (s.tbid = prgetsetting.tbid OR (s.tbid IS NULL AND prgetsetting.tbid IS NULL))\n"
      u"    ORDER BY s.userid DESC NULLS LAST LIMIT 1;\n";
  return writer.Queue(TsqlProcedureText(u"prgetsetting", parameters, body), {GetSettingRoutine(), u"", statements});
}

bool WriteSaveSetting(ProcedureWriter& writer, const std::u16string& settings) {
  const TypeWords& words = writer.words();
  const std::u16string type = words.Vc(kSettingTypeWidth);
  const TsqlParameter parameters[] = {{u"user", u"BigInt"},
                                      {u"delete", u"Bit"},
                                      {u"type", type},
                                      {u"tbid", u"BigInt"},
                                      {u"xml", std::u16string(words.Tx())}};
  // Equality is not true between two NULLs, so the pairs of IS NULL tests let a common setting be
  // found again. Without them a second save would insert another row instead of updating the
  // first.
  const std::u16string_view match =
      u" WHERE type = @type AND (userid = @user OR (userid IS NULL AND @user IS NULL))"
      u" AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL))";
  std::u16string body = u"SET NOCOUNT ON\nIF @delete = 1\nDELETE FROM dbo.";
  body += settings;
  body += match;
  body += u"\nELSE IF EXISTS (SELECT * FROM dbo.";
  body += settings;
  body += match;
  body += u")\nUPDATE dbo.";
  body += settings;
  body += u" SET clxml = @xml";
  body += match;
  body += u"\nELSE\nINSERT INTO dbo.";
  body += settings;
  body += u" (userid, type, tbid, clxml) VALUES (@user, @type, @tbid, @xml)\nRETURN @@ERROR";

  const std::u16string_view pg_match =
      u" s WHERE lower(s.type) = lower(prsavesetting.type)\n"
      u"      AND (s.userid = prsavesetting.userid OR (s.userid IS NULL AND prsavesetting.userid IS NULL))\n"
      u"      AND (s.tbid = prsavesetting.tbid OR (s.tbid IS NULL AND prsavesetting.tbid IS NULL))";
  // The cut type is written back to the parameter, so the search and the INSERT below see the same
  // value.
  std::u16string statements = u"  prsavesetting.type := ";
  statements += CutParameter(u"prsavesetting", u"type", kSettingTypeWidth);
  statements += u";\n  IF prsavesetting.remove THEN\n    DELETE FROM ";
  statements += settings;
  statements += pg_match;
  statements += u";\n  ELSIF EXISTS (SELECT 1 FROM ";
  statements += settings;
  statements += pg_match;
  statements += u") THEN\n    UPDATE ";
  statements += settings;
  // In an UPDATE the alias stands before SET, so the shared match is split after its first two
  // characters, " s", and the rest starts at " WHERE". A longer alias needs both offsets changed.
  statements += pg_match.substr(0, 2);
  statements += u" SET clxml = prsavesetting.clxml";
  statements += pg_match.substr(2);
  statements += u";\n  ELSE\n    INSERT INTO ";
  statements += settings;
  statements +=
      u" (userid, type, tbid, clxml)\n"
      u"      VALUES (prsavesetting.userid, prsavesetting.type, prsavesetting.tbid, prsavesetting.clxml);\n"
      u"  END IF;\n";
  return writer.Queue(TsqlProcedureText(u"prsavesetting", parameters, body), {SaveSettingRoutine(), u"", statements});
}

}  // namespace

const RoutineDescriptor& GetSettingRoutine() {
  static const RoutineDescriptor routine = GetSetting();
  return routine;
}

const RoutineDescriptor& SaveSettingRoutine() {
  static const RoutineDescriptor routine = SaveSetting();
  return routine;
}

bool GenerateSettingProcedures(ProcedureWriter& writer) {
  const std::u16string& settings = writer.Table(SystemTable::kSettings);
  bool queued = false;
  queued = WriteGetSetting(writer, settings) || queued;
  // The call stands left of ||, so it runs whatever was queued before; the other way round, a
  // queued prgetsetting would skip prsavesetting.
  queued = WriteSaveSetting(writer, settings) || queued;
  return queued;
}

}  // namespace vantorel
