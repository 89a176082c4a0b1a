CREATE PROCEDURE prdelstats
@id	BigInt
AS
DECLARE @err Int
DELETE FROM dbo.tblquerystats WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblindexstats WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblactstats WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblsyncstats WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tbldocstats WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblstatistics WHERE id < @id
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
