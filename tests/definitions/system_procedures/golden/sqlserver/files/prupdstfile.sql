CREATE PROCEDURE prupdstfile
@name	VarChar(260),
@size	BigInt,
@crc	BigInt
AS
UPDATE dbo.tblfilestat SET size = @size, crc = @crc, opt = 0 WHERE name = @name
RETURN @@ERROR
