CREATE PROCEDURE prfindimapmsgsuid
@profile	BigInt,
@uidval	BigInt,
@min	BigInt,
@max	BigInt
AS
SET NOCOUNT ON
SELECT mid, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND uid >= @min AND uid <= @max
RETURN @@ERROR
