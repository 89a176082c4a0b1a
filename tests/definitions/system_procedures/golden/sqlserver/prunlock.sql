CREATE PROCEDURE prunlock
@userid	BigInt,
@id	BigInt,
@string	VarChar(200)
AS
SET NOCOUNT ON
DECLARE @holder BigInt
DELETE FROM dbo.tbllocks WHERE until <= GETDATE()
IF @@ERROR <> 0 RETURN 0
IF @userid IS NOT NULL
BEGIN
SELECT @holder = userid FROM dbo.tbllocks WHERE id = @id AND string = @string
IF @@ROWCOUNT = 0 RETURN 2
IF @holder <> @userid RETURN 3
END
DELETE FROM dbo.tbllocks WHERE id = @id AND string = @string
IF @@ERROR <> 0 RETURN 0
RETURN 1
