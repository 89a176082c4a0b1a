CREATE PROCEDURE prdelsttfile
@name	VarChar(260)
AS
DECLARE @err Int
DELETE FROM dbo.tblfilestat WHERE name = @name
SET @err = @@ERROR
IF @err <> 0 RETURN @err
DELETE FROM dbo.tblfiles WHERE LEFT(name, 29) = LEFT(@name, 29)
RETURN @@ERROR
