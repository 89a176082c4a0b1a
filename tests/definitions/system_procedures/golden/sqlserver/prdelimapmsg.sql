CREATE PROCEDURE prdelimapmsg
@profile	BigInt,
@uidval	BigInt,
@uid	BigInt
AS
UPDATE dbo.tblmailmsgs SET deldt = GETDATE() WHERE profile = @profile AND uidval = @uidval AND uid = @uid
RETURN @@ERROR
