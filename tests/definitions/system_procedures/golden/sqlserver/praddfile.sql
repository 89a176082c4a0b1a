CREATE PROCEDURE praddfile
@name	VarChar(260),
@uid	BigInt,
@dt	DateTime,
@filename	VarChar(260),
@sys	Bit = 0
AS
INSERT INTO dbo.tblfiles (name, uid, dt, filename, sys) VALUES (@name, @uid, @dt, @filename, @sys)
RETURN @@ERROR
