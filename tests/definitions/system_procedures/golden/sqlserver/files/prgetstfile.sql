CREATE PROCEDURE prgetstfile
@name	VarChar(260)
AS
SET NOCOUNT ON
SET @name = LEFT(@name, 29)
SELECT sid, size, crc, name FROM dbo.tblfilestat WHERE LEFT(name, 29) = @name
UPDATE dbo.tblfilestat SET hits = hits + 1, last = GETDATE() WHERE LEFT(name, 29) = @name
RETURN @@ERROR
