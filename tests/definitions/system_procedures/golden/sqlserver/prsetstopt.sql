CREATE PROCEDURE prsetstopt
@name	VarChar(260)
AS
UPDATE dbo.tblfilestat SET opt = 1 WHERE name = @name
RETURN @@ERROR
