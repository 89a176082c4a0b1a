CREATE PROCEDURE prgetimapmsgs
@profile	BigInt,
@uidval	BigInt
AS
SET NOCOUNT ON
SELECT COUNT(uid) FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND deldt IS NULL AND uid IS NOT NULL
SELECT uid FROM dbo.tblmailmsgs WHERE profile = @profile AND uidval = @uidval AND deldt IS NULL AND uid IS NOT NULL ORDER BY uid
RETURN @@ERROR
