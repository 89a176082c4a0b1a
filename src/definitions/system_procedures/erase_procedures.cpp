/*
 * Builds the T-SQL and PostgreSQL texts of four insert routines that record an erasure in levels:
 * the erasure, its documents, their array rows and the fields of those. The first three differ
 * only in table and columns, so QueueLevel writes them from a Level; each hands back the new row's
 * identity in id, for use as the parent key of the next level. QueueField writes the last one by
 * itself, because it also looks up or adds a shared hash row and returns no identity.
 * GenerateEraseProcedures queues them from the top level down.
 */
#include "definitions/system_procedures/erase_procedures.h"

#include <array>
#include <string>
#include <vector>

#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// Used for the T-SQL declaration and for the PostgreSQL cut of the same parameter, so both
// dialects shorten a long name alike.
constexpr std::size_t kEraseNameWidth = 128;

RoutineParameter EraseIn(std::u16string name, RoutineType type) {
  return {std::move(name), type, ParamDirection::kInput};
}
// The counterpart of the @id that QueueLevel adds to the T-SQL parameters.
RoutineParameter Out(std::u16string name) { return {std::move(name), RoutineType::kBigInt, ParamDirection::kOutput}; }

// One level of the chain: inserts `columns` (GETDATE() and the like given
// as they are, the rest as parameters) and answers the new identity in @id.
struct Level {
  // Also qualifies the output parameter in the PostgreSQL text, so it must equal the name in the
  // routine's descriptor.
  std::u16string_view name;
  SystemTable table;
  std::vector<TsqlParameter> parameters;  // without @id
  // Both dialects share this list, so tsql_values and postgres_values must each follow its order.
  std::u16string_view columns;            // the column list of the insert
  std::u16string_view tsql_values;
  // An owned string, since it is put together with CutParameter at run time; the views beside it
  // point to literals.
  std::u16string postgres_values;
  const RoutineDescriptor& routine;
};

// Takes the level by value because it appends @id to the parameters.
bool QueueLevel(ProcedureWriter& writer, Level level) {
  const std::u16string& table = writer.Table(level.table);
  // Comes last, as id does in the descriptors.
  level.parameters.push_back({u"id", u"BigInt", true});
  // @@ERROR is reset by the next statement, even by the IF that tests it, so it is saved in @err
  // first. A failed insert returns its error and leaves @id unset.
  const std::u16string tsql =
      TsqlProcedureText(level.name, level.parameters,
                        u"DECLARE @err Int\nINSERT INTO dbo." + table + u" (" + std::u16string(level.columns) +
                            u") VALUES (" + std::u16string(level.tsql_values) +
                            u")\nSET @err = @@ERROR\nIF @err <> 0\nRETURN @err\nSET @id = @@IDENTITY\nRETURN @@ERROR");
  // The alias e separates the column id from the output parameter of the same name. For
  // pradderasedoc the text ends in "RETURNING e.id INTO pradderasedoc.id".
  const std::u16string statements = u"  INSERT INTO " + table + u" AS e (" + std::u16string(level.columns) +
                                    u") VALUES (" + level.postgres_values + u") RETURNING e.id INTO " +
                                    std::u16string(level.name) + u".id;\n";
  return writer.Queue(tsql, {level.routine, u"", statements});
}

// Stores each hash once and lets field rows point to it. If the first field with some hash creates
// hash row 7, a second field with the same hash finds 7 and stores it as hashid too. A NULL hash
// skips the lookup and leaves hashid NULL.
bool QueueField(ProcedureWriter& writer) {
  const std::u16string& hashes = writer.Table(SystemTable::kErasedHash);
  const std::u16string& fields = writer.Table(SystemTable::kErasedField);
  const TypeWords& words = writer.words();
  const std::array<TsqlParameter, 5> parameters = {{{u"aid", u"BigInt"},
                                                    {u"field", TypeWords::VarChar(kEraseNameWidth)},
                                                    {u"xdsid", u"BigInt"},
                                                    {u"virtxdsid", u"BigInt"},
                                                    {u"hash", words.Digest()}}};
  // SELECT @hid = id assigns nothing when no row matches, so @hid is still NULL and leads to the
  // insert. If adding the hash fails, the routine returns that error before the field row is
  // written.
  const std::u16string tsql = TsqlProcedureText(
      u"pradderasefield", parameters,
      u"DECLARE @hid BigInt, @err Int\nSET @hid = NULL\nIF @hash IS NOT NULL\nBEGIN\nSELECT @hid = id FROM dbo." +
          hashes + u" WHERE hash = @hash\nIF @hid IS NULL\nBEGIN\nINSERT INTO dbo." + hashes +
          u" (hash) VALUES (@hash)\nSET @err = @@ERROR\nIF @err <> 0\nRETURN @err\nSET @hid = @@IDENTITY\nEND\nEND\n"
          u"INSERT INTO dbo." +
          fields + u" (aid, field, xdsid, virtxdsid, hashid) VALUES (@aid, @field, @xdsid, @virtxdsid, @hid)\n" +
          u"RETURN @@ERROR");
  // The same cut value is used for the lookup and the insert; if they differed, a stored hash
  // would not be found the next time.
  const std::u16string hash = CutParameter(u"pradderasefield", u"hash", words.digest_width());
  // SELECT INTO without STRICT sets hid to NULL when no row is found, which the inner IF relies
  // on.
  const std::u16string statements =
      u"  IF pradderasefield.hash IS NOT NULL THEN\n    SELECT h.id INTO hid FROM " + hashes + u" h WHERE h.hash = " +
      hash + u";\n    IF hid IS NULL THEN\n      INSERT INTO " + hashes + u" AS h (hash) VALUES (" + hash +
      u") RETURNING h.id INTO hid;\n    END IF;\n  END IF;\n  INSERT INTO " + fields +
      u" (aid, field, xdsid, virtxdsid, hashid) VALUES (pradderasefield.aid, " +
      CutParameter(u"pradderasefield", u"field", kEraseNameWidth) +
      u", pradderasefield.xdsid, pradderasefield.virtxdsid, hid);\n";
  // The second member holds the declarations of the PL/pgSQL body; the level routines need none
  // and pass it empty.
  return writer.Queue(tsql, {AddErasedFieldRoutine(), u"  hid bigint;\n", statements});
}

}  // namespace

const RoutineDescriptor& AddErasureRoutine() {
  static const RoutineDescriptor routine{u"pradderase",
                                         true,
                                         {EraseIn(u"uid", RoutineType::kBigInt), EraseIn(u"note", RoutineType::kText),
                                          EraseIn(u"erased", RoutineType::kBool), Out(u"id")},
                                         {}};
  return routine;
}

const RoutineDescriptor& AddErasedDocumentRoutine() {
  static const RoutineDescriptor routine{u"pradderasedoc",
                                         true,
                                         {EraseIn(u"eid", RoutineType::kBigInt), EraseIn(u"doc", RoutineType::kText),
                                          EraseIn(u"dkey", RoutineType::kBigInt), Out(u"id")},
                                         {}};
  return routine;
}

const RoutineDescriptor& AddErasedRowRoutine() {
  static const RoutineDescriptor routine{
      u"pradderasearray",
      true,
      {EraseIn(u"did", RoutineType::kBigInt), EraseIn(u"arr", RoutineType::kText),
       EraseIn(u"pkey", RoutineType::kBigInt), EraseIn(u"histid", RoutineType::kBigInt),
       EraseIn(u"xdsid", RoutineType::kBigInt), EraseIn(u"virtxdsid", RoutineType::kBigInt), Out(u"id")},
      {}};
  return routine;
}

// Has no id output, unlike the three descriptors above, since nothing is recorded below a field.
const RoutineDescriptor& AddErasedFieldRoutine() {
  static const RoutineDescriptor routine{
      u"pradderasefield",
      true,
      {EraseIn(u"aid", RoutineType::kBigInt), EraseIn(u"field", RoutineType::kText),
       EraseIn(u"xdsid", RoutineType::kBigInt), EraseIn(u"virtxdsid", RoutineType::kBigInt),
       EraseIn(u"hash", RoutineType::kText)},
      {}};
  return routine;
}

bool GenerateEraseProcedures(ProcedureWriter& writer) {
  // The width 512 must match the VarChar(512) of the T-SQL parameter below.
  const std::u16string note = CutParameter(u"pradderase", u"note", 512);
  // Four columns are filled from three inputs: dt is no parameter but takes the server's clock,
  // through GETDATE() or clock_timestamp(), which gives the actual time and not the start of the
  // transaction.
  bool queued =
      QueueLevel(writer, {u"pradderase",
                          SystemTable::kErased,
                          {{u"uid", u"BigInt"}, {u"note", TypeWords::VarChar(512)}, {u"erased", u"Bit"}},
                          u"uid, dt, note, erased",
                          u"@uid, GETDATE(), @note, @erased",
                          u"pradderase.uid, CAST(clock_timestamp() AS timestamp), " + note + u", pradderase.erased",
                          AddErasureRoutine()});
  queued =
      QueueLevel(writer, {u"pradderasedoc",
                          SystemTable::kErasedDoc,
                          {{u"eid", u"BigInt"}, {u"doc", TypeWords::VarChar(kEraseNameWidth)}, {u"dkey", u"BigInt"}},
                          u"eid, doc, dkey",
                          u"@eid, @doc, @dkey",
                          u"pradderasedoc.eid, " + CutParameter(u"pradderasedoc", u"doc", kEraseNameWidth) +
                              u", pradderasedoc.dkey",
                          AddErasedDocumentRoutine()}) ||
      queued;
  // All columns but arr are bigint, so a value out of order in one of the lists would be stored in
  // the wrong column without an error.
  queued = QueueLevel(writer, {u"pradderasearray",
                               SystemTable::kErasedArray,
                               {{u"did", u"BigInt"},
                                {u"arr", TypeWords::VarChar(kEraseNameWidth)},
                                {u"pkey", u"BigInt"},
                                {u"histid", u"BigInt"},
                                {u"xdsid", u"BigInt"},
                                {u"virtxdsid", u"BigInt"}},
                               u"did, arr, pkey, histid, xdsid, virtxdsid",
                               u"@did, @arr, @pkey, @histid, @xdsid, @virtxdsid",
                               u"pradderasearray.did, " + CutParameter(u"pradderasearray", u"arr", kEraseNameWidth) +
                                   u", pradderasearray.pkey, pradderasearray.histid, pradderasearray.xdsid, "
                                   u"pradderasearray.virtxdsid",
                               AddErasedRowRoutine()}) ||
           queued;
  // As with the levels above, the call stands before || so that an earlier success does not skip
  // it.
  queued = QueueField(writer) || queued;
  return queued;
}

}  // namespace vantorel
