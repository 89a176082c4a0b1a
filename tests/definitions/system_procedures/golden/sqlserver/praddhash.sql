CREATE PROCEDURE praddhash
@name	VarChar(64),
@id	BigInt OUTPUT,
@intvalue	BigInt,
@bitvalue	Bit,
@dtvalue	DateTime,
@strvalue	VarChar(256)
AS
SET NOCOUNT ON
DECLARE @error Int, @identity BigInt
INSERT INTO dbo.tblhash (name, intvalue, bitvalue, dtvalue, strvalue) VALUES (@name, @intvalue, @bitvalue, @dtvalue, @strvalue)
SELECT @error = @@ERROR, @identity = @@IDENTITY
IF @error <> 0 RETURN @error
SET @id = @identity
RETURN @@ERROR
