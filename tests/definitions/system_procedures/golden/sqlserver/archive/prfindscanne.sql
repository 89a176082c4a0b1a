CREATE PROCEDURE prfindscanne
@name	VarChar(260)
AS
SET NOCOUNT ON
SELECT id, type FROM dbo.tblscanfile WHERE LEFT(name, 35) = @name
RETURN @@ERROR
