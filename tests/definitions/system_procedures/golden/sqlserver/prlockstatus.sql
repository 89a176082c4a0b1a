CREATE PROCEDURE prlockstatus
@id	BigInt,
@string	VarChar(200)
AS
SET NOCOUNT ON
SELECT UserID, until FROM dbo.tbllocks WHERE id = @id AND string = @string AND (until IS NULL OR until > GETDATE())
RETURN @@ERROR
