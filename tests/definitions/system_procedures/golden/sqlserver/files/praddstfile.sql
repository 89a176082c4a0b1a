CREATE PROCEDURE praddstfile
@name	VarChar(260),
@size	BigInt,
@crc	BigInt,
@sid	BigInt
AS
INSERT INTO dbo.tblfilestat (name, size, crc, first, last, hits, sid, vod, opt, deleted) VALUES (@name, @size, @crc, GETDATE(), GETDATE(), 0, @sid, 9223372036854775807, NULL, NULL)
RETURN @@ERROR
