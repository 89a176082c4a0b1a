CREATE PROCEDURE prmdelstfile
@name	VarChar(260)
AS
UPDATE dbo.tblfilestat SET opt = 1, deleted = GETDATE() WHERE name = @name
RETURN @@ERROR
