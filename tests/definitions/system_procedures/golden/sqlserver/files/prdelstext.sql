CREATE PROCEDURE prdelstext
@name	VarChar(260)
AS
UPDATE dbo.tblfilestat SET name = LEFT(name, CHARINDEX('.', name) - 1) WHERE name = @name AND CHARINDEX('.', name) > 0
