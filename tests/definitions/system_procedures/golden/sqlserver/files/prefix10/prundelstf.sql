CREATE PROCEDURE prundelstf
AS
DECLARE @err Int
UPDATE dbo.tblfilestat SET deleted = NULL WHERE deleted IS NOT NULL AND LEFT(name, 29) IN (SELECT SUBSTRING(name, 11, 29) FROM dbo._files)
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.tblfilestat SET deleted = NULL WHERE deleted IS NOT NULL AND LEFT(name, 29) IN (SELECT LEFT(name, 29) FROM dbo.tblfiles)
RETURN @@ERROR
