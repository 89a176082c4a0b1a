CREATE PROCEDURE praddjoblog
@jid	BigInt,
@ord	BigInt,
@dt	DateTime,
@status	BigInt,
@detail	VarChar(800),
@perf	DateTime,
@out	Text
AS
INSERT INTO dbo.tbljoblog (jid, ord, dt, status, detail, perf, out) VALUES (@jid, @ord, @dt, @status, @detail, @perf, @out)
RETURN @@ERROR
