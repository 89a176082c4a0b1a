CREATE PROCEDURE prdelregs
@del	Integer
AS
DECLARE @err Int
UPDATE dbo.tblregister SET deldt = GETDATE() WHERE deldt IS NULL AND (cnt <= 0 OR till < GETDATE())
SET @err = @@ERROR
IF @err <> 0
RETURN @err
IF @del IS NOT NULL
DELETE FROM dbo.tblregister WHERE deldt IS NOT NULL AND deldt < DATEADD(ss, @del, GETDATE())
RETURN @@ERROR
