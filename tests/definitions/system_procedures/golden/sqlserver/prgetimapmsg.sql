CREATE PROCEDURE prgetimapmsg
@mid	BigInt
AS
SET NOCOUNT ON
SELECT profile, uidval, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr FROM dbo.tblmailmsgs WHERE mid = @mid
RETURN @@ERROR
