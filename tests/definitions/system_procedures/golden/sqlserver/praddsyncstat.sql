CREATE PROCEDURE praddsyncstat
@id	BigInt,
@uid	BigInt,
@doc	BigInt,
@sent	BigInt,
@notif	BigInt,
@handled	BigInt,
@loop	BigInt
AS
INSERT INTO dbo.tblsyncstats (id, uid, doc, sent, notif, handled, loop) VALUES (@id, @uid, @doc, @sent, @notif, @handled, @loop)
RETURN @@ERROR
