CREATE PROCEDURE prgetimapmsgsex
@profile	BigInt,
@uidval	BigInt
AS
SET NOCOUNT ON
SELECT COUNT(uid) FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND deldt IS NULL AND uid IS NOT NULL
SELECT uid, mid, answered, flagged, seen, draft, flags, procsd FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND deldt IS NULL AND uid IS NOT NULL ORDER BY uid
RETURN @@ERROR
