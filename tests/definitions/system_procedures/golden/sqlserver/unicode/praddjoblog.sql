CREATE PROCEDURE praddjoblog
@jid	BigInt,
@ord	BigInt,
@dt	DateTime,
@status	BigInt,
@detail	NVarChar(800),
@perf	DateTime,
@out	NText
AS
INSERT INTO dbo.tbljoblog (jid, ord, dt, status, detail, perf, out) VALUES (@jid, @ord, @dt, @status, @detail, @perf, @out)
RETURN @@ERROR
