CREATE PROCEDURE prfindscan
@name	VarChar(260)
AS
SET NOCOUNT ON
IF @name IS NULL
SELECT id, type FROM dbo.tblscanfile WHERE name IS NULL
ELSE
SELECT id, type FROM dbo.tblscanfile WHERE name = @name
RETURN @@ERROR
