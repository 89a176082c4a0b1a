CREATE PROCEDURE prfindimapmsgsund
@profile	BigInt,
@uidval	BigInt
AS
SET NOCOUNT ON
SELECT mid, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND uid IS NOT NULL AND deldt IS NULL
RETURN @@ERROR
