CREATE PROCEDURE prsethash
@name	VarChar(64),
@id	BigInt,
@intvalue	BigInt,
@bitvalue	Bit,
@dtvalue	DateTime,
@strvalue	VarChar(256)
AS
SET NOCOUNT ON
UPDATE dbo.tblhash SET intvalue = @intvalue, bitvalue = @bitvalue, dtvalue = @dtvalue, strvalue = @strvalue WHERE (@name IS NULL OR name = @name) AND (@id IS NULL OR id = @id)
RETURN @@ERROR
