/*
 * Generates the stored procedures behind a store-and-forward message table: one adds a message,
 * one lists a recipient's undelivered messages and one stamps a message as delivered. A null
 * delivered column is the state they share: adding writes null, listing selects on it and
 * confirming fills it. For each procedure a T-SQL text and a PL/pgSQL body are built side by side
 * and queued with a routine descriptor, so a change to parameters or columns has to be made in all
 * three.
 */
#include "definitions/system_procedures/message_procedures.h"

#include <array>
#include <string>

#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// Shared by the T-SQL parameter type and the PL/pgSQL cut, so that both dialects use one limit for
// msg.
constexpr std::size_t kMessageTextWidth = 900;

RoutineParameter MessageIn(std::u16string name, RoutineType type) {
  return {std::move(name), type, ParamDirection::kInput};
}

// The result columns must keep the order and types of both SELECT lists in QueueUndelivered.
RoutineDescriptor UndeliveredDescriptor() {
  RoutineDescriptor routine{u"prgetmessages", false, {MessageIn(u"recipient", RoutineType::kBigInt)}, {}};
  routine.result_sets.push_back({{{u"id", RoutineType::kBigInt},
                                  {u"sender", RoutineType::kBigInt},
                                  {u"type", RoutineType::kBigInt},
                                  {u"submit", RoutineType::kTimestamp},
                                  {u"msg", RoutineType::kText},
                                  {u"data", RoutineType::kBinary},
                                  {u"avoidjoin", RoutineType::kBool}}});
  routine.set_returning = true;
  return routine;
}

bool QueueUndelivered(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 1> parameters = {{{u"recipient", u"BigInt"}}};
  const std::u16string tsql =
      TsqlProcedureText(u"prgetmessages", parameters,
                        u"SET NOCOUNT ON\nSELECT id, sender, type, submit, msg, data, avoidjoin FROM dbo." + table +
                            u" WHERE recipient = @recipient AND delivered IS NULL ORDER BY id\nRETURN 0");
  // The msg::text cast is needed because RETURN QUERY demands the declared column types exactly.
  // Recipient names both a column and a parameter, so the m. and prgetmessages. prefixes keep the
  // comparison unambiguous.
  const std::u16string statements =
      u"  RETURN QUERY SELECT m.id, m.sender, m.type, m.submit, m.msg::text, m.data, m.avoidjoin FROM " + table +
      u" m WHERE m.recipient = prgetmessages.recipient AND m.delivered IS NULL ORDER BY m.id;\n";
  return writer.Queue(tsql, {UndeliveredMessagesRoutine(), u"", statements});
}

bool QueueAddMessage(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 8> parameters = {{{u"id", u"BigInt"},
                                                    {u"sender", u"BigInt"},
                                                    {u"recipient", u"BigInt"},
                                                    {u"type", u"BigInt"},
                                                    {u"submit", u"DateTime"},
                                                    {u"msg", writer.words().Vc(kMessageTextWidth)},
                                                    {u"data", u"VarBinary(6144)"},
                                                    {u"avoidjoin", u"Bit"}}};
  // Nine columns but eight parameters: both VALUES lists put a literal NULL sixth, for delivered,
  // so a new message starts as undelivered.
  const std::u16string columns = u" (id, sender, recipient, type, submit, delivered, msg, data, avoidjoin) VALUES (";
  const std::u16string tsql = TsqlProcedureText(
      u"praddmsg", parameters,
      u"INSERT INTO dbo." + table + columns +
          u"@id, @sender, @recipient, @type, @submit, NULL, @msg, @data, @avoidjoin)\nRETURN @@ERROR");
  // T-SQL silently cuts an argument to its declared parameter size, while PostgreSQL needs the cut
  // spelled out: 7000 bytes of data are stored as the first 6144 in either dialect.
  const std::u16string statements =
      u"  INSERT INTO " + table + columns +
      u"praddmsg.id, praddmsg.sender, praddmsg.recipient, praddmsg.type, praddmsg.submit, NULL, " +
      CutParameter(u"praddmsg", u"msg", kMessageTextWidth) +
      u", substring(praddmsg.data FROM 1 FOR 6144), praddmsg.avoidjoin);\n";
  return writer.Queue(tsql, {AddMessageRoutine(), u"", statements});
}

// Does not check the earlier state: confirming twice overwrites the first time, an unknown id
// updates no row without an error, and a null time makes the message undelivered again.
bool QueueConfirm(ProcedureWriter& writer, const std::u16string& table) {
  const std::array<TsqlParameter, 2> parameters = {{{u"id", u"BigInt"}, {u"delivered", u"DateTime"}}};
  const std::u16string tsql =
      TsqlProcedureText(u"prconfirmmsg", parameters,
                        u"UPDATE dbo." + table + u" SET delivered = @delivered WHERE id = @id\nRETURN @@ERROR");
  // The SET target stays bare because PostgreSQL rejects an alias there; the parameters carry the
  // procedure name to tell them from the columns.
  const std::u16string statements =
      u"  UPDATE " + table + u" m SET delivered = prconfirmmsg.delivered WHERE m.id = prconfirmmsg.id;\n";
  return writer.Queue(tsql, {ConfirmMessageRoutine(), u"", statements});
}

}  // namespace

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid.
const RoutineDescriptor& UndeliveredMessagesRoutine() {
  static const RoutineDescriptor routine = UndeliveredDescriptor();
  return routine;
}

// The parameter names must match the praddmsg. references in the body that QueueAddMessage writes.
const RoutineDescriptor& AddMessageRoutine() {
  static const RoutineDescriptor routine{
      u"praddmsg",
      true,
      {MessageIn(u"id", RoutineType::kBigInt), MessageIn(u"sender", RoutineType::kBigInt),
       MessageIn(u"recipient", RoutineType::kBigInt), MessageIn(u"type", RoutineType::kBigInt),
       MessageIn(u"submit", RoutineType::kTimestamp), MessageIn(u"msg", RoutineType::kText),
       MessageIn(u"data", RoutineType::kBinary), MessageIn(u"avoidjoin", RoutineType::kBool)},
      {}};
  return routine;
}

const RoutineDescriptor& ConfirmMessageRoutine() {
  static const RoutineDescriptor routine{
      u"prconfirmmsg",
      true,
      {MessageIn(u"id", RoutineType::kBigInt), MessageIn(u"delivered", RoutineType::kTimestamp)},
      {}};
  return routine;
}

bool GenerateMessageProcedures(ProcedureWriter& writer) {
  const std::u16string& table = writer.Table(SystemTable::kMessages);
  bool queued = QueueUndelivered(writer, table);
  // The call stands left of || so that it runs even when queued is already true; swapped,
  // short-circuiting would skip this procedure.
  queued = QueueAddMessage(writer, table) || queued;
  queued = QueueConfirm(writer, table) || queued;
  return queued;
}

}  // namespace vantorel
