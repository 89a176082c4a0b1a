CREATE PROCEDURE prdelimapfld
@profile	BigInt,
@uidval	BigInt
AS
DECLARE @t DateTime, @err Int
SET @t = GETDATE()
UPDATE dbo.tblmailfolds SET deldt = @t WHERE profile = @profile AND uidval = @uidval
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.tblmailmsgs SET deldt = @t WHERE profile = @profile AND uidval = @uidval
RETURN @@ERROR
