CREATE PROCEDURE prdelstfile
@name	VarChar(260)
AS
DELETE FROM dbo.tblfilestat WHERE name = @name
RETURN @@ERROR
