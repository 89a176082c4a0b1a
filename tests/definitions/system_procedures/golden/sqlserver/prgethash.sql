CREATE PROCEDURE prgethash
@name	VarChar(64),
@id	BigInt
AS
SET NOCOUNT ON
SELECT id, name, intvalue, bitvalue, dtvalue, strvalue FROM dbo.tblhash WHERE (@name IS NULL OR name = @name) AND (@id IS NULL OR id = @id)
RETURN @@ERROR
