CREATE PROCEDURE prdelimapmsgs
@profile	BigInt,
@uidval	BigInt,
@min	BigInt,
@max	BigInt
AS
UPDATE dbo.tblmailmsgs SET deldt = GETDATE() WHERE profile = @profile AND uidval = @uidval AND deldt IS NULL AND uid >= @min AND uid <= @max
RETURN @@ERROR
