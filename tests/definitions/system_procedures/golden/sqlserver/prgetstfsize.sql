CREATE PROCEDURE prgetstfsize
@name	VarChar(260)
AS
SET NOCOUNT ON
SET @name = LEFT(@name, 29)
SELECT size FROM dbo.tblfilestat WHERE LEFT(name, 29) = @name
UPDATE dbo.tblfilestat SET deleted = NULL WHERE LEFT(name, 29) = @name AND deleted IS NOT NULL
RETURN @@ERROR
