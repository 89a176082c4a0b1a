CREATE PROCEDURE prfindimapmsgex
@profile	BigInt,
@msgid	VarChar(512),
@crc	BigInt,
@size	BigInt,
@intdt	DateTime
AS
SET NOCOUNT ON
SELECT mid, uidval, uid, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr, crc, size FROM dbo.tblmailmsgs WHERE profile = @profile AND msgid = @msgid AND ((crc = @crc AND size = @size) OR intdt = @intdt) ORDER BY CASE WHEN deldt IS NULL THEN 0 ELSE 1 END, deldt DESC
RETURN @@ERROR
