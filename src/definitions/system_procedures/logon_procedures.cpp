/*
 * Queues the procedures that add and remove rows of the logon table. The T-SQL texts are written
 * here, while the PL/pgSQL statements and the descriptors come from the shared logon sources, so a
 * change of arguments has to be made in both places.
 */
#include "definitions/system_procedures/logon_procedures.h"

#include <array>
#include <string>

#include "database/logon/logon_routine_bodies.h"
#include "database/logon/logon_routines.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {

bool GenerateLogonProcedures(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kLogons);
  const std::u16string logons = u"dbo." + table;
  const uint8_t dialect = writer.dialect();

  const std::array<TsqlParameter, 3> add = {{{u"pwd", u"BigInt"}, {u"user", u"BigInt"}, {u"spid", u"SmallInt", true}}};
  // The connection's own process id is put into the output parameter before the test, so the
  // caller learns it even when a row already exists and the answer is -1.
  const std::u16string add_text =
      TsqlProcedureText(u"praddlogon", add,
                        u"SET NOCOUNT ON\nSET @spid = @@SPID\nIF NOT EXISTS (SELECT lid FROM " + logons +
                            u" WHERE lid = @spid)\nBEGIN\nINSERT INTO " + logons +
                            u" (lid, pwd, uid) VALUES (@spid, @pwd, @user)\nRETURN @@ERROR\nEND\nRETURN -1");
  bool queued = writer.Queue(add_text, {AddLogonRoutine(dialect), u"", AddLogonStatements(table)}, true);

  const std::array<TsqlParameter, 1> own = {{{u"pwd", u"BigInt"}}};
  // Both the process id and the token have to match; a wrong token deletes nothing and is no
  // error.
  const std::u16string own_text = TsqlProcedureText(
      u"prdellogon", own, u"DELETE FROM " + logons + u" WHERE lid = @@SPID AND pwd = @pwd\nRETURN @@ERROR");
  queued = writer.Queue(own_text, {RemoveOwnLogonRoutine(), u"", RemoveOwnLogonStatements(table)}, true) || queued;

  const std::array<TsqlParameter, 2> other = {{{u"lid", u"SmallInt"}, {u"pwd", u"BigInt"}}};
  const std::u16string other_text = TsqlProcedureText(
      u"prdellogonex", other, u"DELETE FROM " + logons + u" WHERE lid = @lid AND pwd = @pwd\nRETURN @@ERROR");
  queued = writer.Queue(other_text, {RemoveLogonRoutine(dialect), u"", RemoveLogonStatements(table)}, true) || queued;

  // Run by the instance's start-up only: nobody else is granted it.
  const std::u16string all_text = TsqlProcedureText(u"prdellogons", {}, u"DELETE FROM " + logons + u"\nRETURN @@ERROR");
  // Leaves out the last argument, true, that the three calls above pass.
  queued = writer.Queue(all_text, {RemoveAllLogonsRoutine(), u"", RemoveAllLogonsStatements(table)}) || queued;
  return queued;
}

}  // namespace vantorel
