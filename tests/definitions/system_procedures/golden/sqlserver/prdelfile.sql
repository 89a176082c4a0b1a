CREATE PROCEDURE prdelfile
@name	VarChar(260),
@uid	BigInt
AS
DELETE FROM dbo.tblfiles WHERE name = @name AND uid = @uid
RETURN @@ROWCOUNT
