CREATE PROCEDURE prdelhash
@name	VarChar(64),
@id	BigInt
AS
SET NOCOUNT ON
DELETE FROM dbo.tblhash WHERE (@name IS NULL OR name = @name) AND (@id IS NULL OR id = @id)
RETURN @@ERROR
