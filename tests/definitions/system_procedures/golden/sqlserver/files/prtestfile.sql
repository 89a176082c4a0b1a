CREATE PROCEDURE prtestfile
@name	VarChar(260),
@uid	BigInt
AS
SET NOCOUNT ON
SELECT filename FROM dbo.tblfiles WHERE name = @name AND uid = @uid
RETURN @@ROWCOUNT
