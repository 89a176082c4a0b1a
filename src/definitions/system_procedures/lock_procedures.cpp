/*
 * Composes the status, take and release procedures of the lock table, each as T-SQL and as
 * PL/pgSQL, and queues them with their descriptors. Taking and releasing first delete expired
 * rows, then look up the pair, then act on what they found; that order makes a row found by the
 * lookup a live lock. T-SQL reports through RETURN codes, PL/pgSQL through return_status. Texts
 * are cut to one width throughout, so that a long text finds the row stored for it.
 */
#include "definitions/system_procedures/lock_procedures.h"

#include "definitions/system_procedures/procedure_writer.h"
#include "definitions/system_tables/system_table_set.h"

namespace vantorel {
namespace {

// The width of a lock's text (tbllocks.string).
constexpr std::size_t kLockTextWidth = 200;

// The text parameter carries no width here; the PL/pgSQL statements cut it themselves.
RoutineDescriptor LockStatus() {
  return {u"prlockstatus",
          true,
          {{u"id", RoutineType::kBigInt}, {u"string", RoutineType::kText}},
          {{{{u"userid", RoutineType::kBigInt}, {u"until", RoutineType::kTimestamp}}}}};
}

// Nothing but a status comes back, so the codes 0 to 3 are the whole answer. The seconds in till
// count from the moment of the call.
RoutineDescriptor Lock() {
  return {u"prlock",
          true,
          {{u"userid", RoutineType::kBigInt},
           {u"id", RoutineType::kBigInt},
           {u"string", RoutineType::kText},
           {u"till", RoutineType::kInt}},
          {}};
}

RoutineDescriptor Unlock() {
  return {u"prunlock",
          true,
          {{u"userid", RoutineType::kBigInt}, {u"id", RoutineType::kBigInt}, {u"string", RoutineType::kText}},
          {}};
}

// Reads without purging, so it has to skip expired rows itself. Its test until > now is the exact
// opposite of the purge's until <= now: a lock whose expiry equals the current time is dead for
// both.
bool WriteLockStatus(ProcedureWriter& writer, const std::u16string& locks) {
  const std::u16string text = writer.words().Vc(kLockTextWidth);
  const TsqlParameter parameters[] = {{u"id", u"BigInt"}, {u"string", text}};
  std::u16string body = u"SET NOCOUNT ON\nSELECT UserID, until FROM dbo.";
  body += locks;
  body += u" WHERE id = @id AND string = @string AND (until IS NULL OR until > GETDATE())\nRETURN @@ERROR";

  // Both sides are lowered to match as SQL Server's collation does, and the argument is cut to 200
  // characters because that is what prlock stored.
  std::u16string statements = u"  OPEN set_1 FOR SELECT l.userid, l.until FROM ";
  statements += locks;
  statements += u" l WHERE l.id = prlockstatus.id AND lower(l.string) = lower(";
  statements += CutParameter(u"prlockstatus", u"string", kLockTextWidth);
  statements += u")\n    AND (l.until IS NULL OR l.until > CAST(clock_timestamp() AS timestamp));\n";
  return writer.Queue(TsqlProcedureText(u"prlockstatus", parameters, body), {LockStatusRoutine(), u"", statements});
}

// T-SQL: a failed statement leaves its error in @@ERROR and the procedure
// goes on, so each one that matters is checked and answers 0. PL/pgSQL: a
// failing statement raises, so each runs in a block of its own that turns
// any error into 0 (and undoes only that statement).
bool WriteLock(ProcedureWriter& writer, const std::u16string& locks) {
  const std::u16string text = writer.words().Vc(kLockTextWidth);
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}, {u"id", u"BigInt"}, {u"string", text}, {u"till", u"Int"}};
  // The purge has to come before the lookup, or an expired lock of another user would still answer
  // 3. Locks without an expiry survive it, because a comparison with NULL is not true.
  std::u16string body =
      u"SET NOCOUNT ON\n"
      u"DECLARE @now DateTime, @until DateTime, @holder BigInt\n"
      u"SET @now = GETDATE()\n"
      u"DELETE FROM dbo.";
  body += locks;
  // With till 30 at 12:00:00 the expiry is 12:00:30. With till 0 it equals the current time, so
  // the next call of prlock or prunlock purges the lock.
  body +=
      u" WHERE until <= @now\n"
      u"IF @@ERROR <> 0 RETURN 0\n"
      u"IF @till IS NULL SET @until = NULL ELSE SET @until = DATEADD(second, @till, @now)\n"
      u"SELECT @holder = userid FROM dbo.";
  body += locks;
  // @@ROWCOUNT has to be read directly after the SELECT, since the next statement overwrites it.
  // Zero rows means that the pair is free.
  body +=
      u" WHERE id = @id AND string = @string\n"
      u"IF @@ROWCOUNT = 0\n"
      u"BEGIN\n"
      u"INSERT INTO dbo.";
  body += locks;
  body +=
      u" (id, string, userid, until) VALUES (@id, @string, @userid, @until)\n"
      u"IF @@ERROR <> 0 RETURN 0\n"
      u"RETURN 1\n"
      u"END\n"
      u"IF @holder = @userid\n"
      u"BEGIN\n"
      u"UPDATE dbo.";
  body += locks;
  // A renewal replaces the expiry and does not extend it: 60 seconds asked for while 40 remain
  // leave 60, and a null till turns the lock into one without expiry. If holder or caller is null
  // the comparison is not true and the answer is 3.
  body +=
      u" SET until = @until WHERE id = @id AND string = @string\n"
      u"IF @@ERROR <> 0 RETURN 0\n"
      u"RETURN 2\n"
      u"END\n"
      u"RETURN 3";

  // The time is read once: the purge and the expiry agree on it.
  const std::u16string_view declarations =
      u"  moment timestamp := CAST(clock_timestamp() AS timestamp);\n"
      u"  expiry timestamp;\n"
      u"  holder bigint;\n";
  // The cut text is written back into the parameter, so the lookup, the insert and the renewal
  // below work with the same value.
  std::u16string statements = u"  prlock.string := ";
  statements += CutParameter(u"prlock", u"string", kLockTextWidth);
  statements += u";\n  BEGIN\n    DELETE FROM ";
  statements += locks;
  // When till is null, expiry is left unassigned and therefore null, which stores a lock without
  // expiry.
  statements +=
      u" l WHERE l.until <= moment;\n"
      u"  EXCEPTION WHEN OTHERS THEN\n"
      u"    RETURN;\n"
      u"  END;\n"
      u"  IF prlock.till IS NOT NULL THEN\n"
      u"    expiry := moment + prlock.till * interval '1 second';\n"
      u"  END IF;\n"
      u"  SELECT l.userid INTO holder FROM ";
  statements += locks;
  statements +=
      u" l WHERE l.id = prlock.id AND lower(l.string) = lower(prlock.string);\n"
      u"  IF NOT FOUND THEN\n"
      u"    BEGIN\n"
      u"      INSERT INTO ";
  statements += locks;
  statements +=
      u" (id, string, userid, until) VALUES (prlock.id, prlock.string, prlock.userid, expiry);\n"
      u"      return_status := 1;\n"
      u"    EXCEPTION WHEN OTHERS THEN\n"
      u"      return_status := 0;\n"
      u"    END;\n"
      u"    RETURN;\n"
      u"  END IF;\n"
      u"  IF holder = prlock.userid THEN\n"
      u"    BEGIN\n"
      u"      UPDATE ";
  statements += locks;
  statements +=
      u" l SET until = expiry WHERE l.id = prlock.id AND lower(l.string) = lower(prlock.string);\n"
      u"      return_status := 2;\n"
      u"    EXCEPTION WHEN OTHERS THEN\n"
      u"      return_status := 0;\n"
      u"    END;\n"
      u"    RETURN;\n"
      u"  END IF;\n"
      u"  return_status := 3;\n";
  return writer.Queue(TsqlProcedureText(u"prlock", parameters, body), {LockRoutine(), declarations, statements});
}

// A null userid skips the ownership check and with it the existence check, so that call answers 1
// even if the pair had no lock.
bool WriteUnlock(ProcedureWriter& writer, const std::u16string& locks) {
  const std::u16string text = writer.words().Vc(kLockTextWidth);
  const TsqlParameter parameters[] = {{u"userid", u"BigInt"}, {u"id", u"BigInt"}, {u"string", text}};
  std::u16string body =
      u"SET NOCOUNT ON\n"
      u"DECLARE @holder BigInt\n"
      u"DELETE FROM dbo.";
  body += locks;
  body +=
      u" WHERE until <= GETDATE()\n"
      u"IF @@ERROR <> 0 RETURN 0\n"
      u"IF @userid IS NOT NULL\n"
      u"BEGIN\n"
      u"SELECT @holder = userid FROM dbo.";
  body += locks;
  // An expired lock is already purged here, so its former holder gets 2 and not 1.
  body +=
      u" WHERE id = @id AND string = @string\n"
      u"IF @@ROWCOUNT = 0 RETURN 2\n"
      u"IF @holder <> @userid RETURN 3\n"
      u"END\n"
      u"DELETE FROM dbo.";
  body += locks;
  body +=
      u" WHERE id = @id AND string = @string\n"
      u"IF @@ERROR <> 0 RETURN 0\n"
      u"RETURN 1";

  const std::u16string_view declarations = u"  holder bigint;\n";
  std::u16string statements = u"  prunlock.string := ";
  statements += CutParameter(u"prunlock", u"string", kLockTextWidth);
  statements += u";\n  BEGIN\n    DELETE FROM ";
  statements += locks;
  statements +=
      u" l WHERE l.until <= CAST(clock_timestamp() AS timestamp);\n"
      u"  EXCEPTION WHEN OTHERS THEN\n"
      u"    RETURN;\n"
      u"  END;\n"
      u"  IF prunlock.userid IS NOT NULL THEN\n"
      u"    SELECT l.userid INTO holder FROM ";
  statements += locks;
  // FOUND reflects the SELECT INTO just above; another statement between the two could change it.
  statements +=
      u" l WHERE l.id = prunlock.id AND lower(l.string) = lower(prunlock.string);\n"
      u"    IF NOT FOUND THEN\n"
      u"      return_status := 2;\n"
      u"      RETURN;\n"
      u"    END IF;\n"
      u"    IF holder <> prunlock.userid THEN\n"
      u"      return_status := 3;\n"
      u"      RETURN;\n"
      u"    END IF;\n"
      u"  END IF;\n"
      u"  BEGIN\n"
      u"    DELETE FROM ";
  statements += locks;
  statements +=
      u" l WHERE l.id = prunlock.id AND lower(l.string) = lower(prunlock.string);\n"
      u"    return_status := 1;\n"
      u"  EXCEPTION WHEN OTHERS THEN\n"
      u"    return_status := 0;\n"
      u"  END;\n";
  return writer.Queue(TsqlProcedureText(u"prunlock", parameters, body), {UnlockRoutine(), declarations, statements});
}

}  // namespace

// The descriptor is built once and lives until the program ends, so the reference stays valid.
const RoutineDescriptor& LockStatusRoutine() {
  static const RoutineDescriptor routine = LockStatus();
  return routine;
}

const RoutineDescriptor& LockRoutine() {
  static const RoutineDescriptor routine = Lock();
  return routine;
}

const RoutineDescriptor& UnlockRoutine() {
  static const RoutineDescriptor routine = Unlock();
  return routine;
}

// The generator call is the left operand of ||, so an earlier true cannot skip a later procedure.
bool GenerateLockProcedures(ProcedureWriter& writer) {
  const std::u16string& locks = writer.Table(SystemTable::kLocks);
  bool queued = false;
  queued = WriteLockStatus(writer, locks) || queued;
  queued = WriteLock(writer, locks) || queued;
  queued = WriteUnlock(writer, locks) || queued;
  return queued;
}

}  // namespace vantorel
