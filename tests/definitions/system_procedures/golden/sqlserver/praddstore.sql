CREATE PROCEDURE praddstore
@sid	BigInt,
@name	VarChar(128),
@path	VarChar(260),
@crdt	DateTime,
@chdt	DateTime,
@prior	BigInt,
@reserve	BigInt
AS
INSERT INTO dbo.tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (@sid, @name, @path, @crdt, @chdt, @prior, @reserve)
RETURN @@ERROR
