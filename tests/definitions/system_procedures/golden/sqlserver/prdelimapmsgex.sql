CREATE PROCEDURE prdelimapmsgex
@mid	BigInt
AS
DECLARE @err Int
UPDATE dbo.tblmailmsgs SET deldt = GETDATE() WHERE mid = @mid AND deldt IS NULL
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.tblmailmsgs SET uid = NULL WHERE mid = @mid
RETURN @@ERROR
