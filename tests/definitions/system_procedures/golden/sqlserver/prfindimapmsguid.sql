CREATE PROCEDURE prfindimapmsguid
@profile	BigInt,
@uidval	BigInt,
@uid	BigInt,
@undel	Bit
AS
SET NOCOUNT ON
SELECT mid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND uid = @uid
IF @@ROWCOUNT > 0 AND @undel = 1 UPDATE dbo.tblmailmsgs SET deldt = NULL WHERE profile = @profile AND uidval = @uidval AND uid = @uid
RETURN @@ERROR
