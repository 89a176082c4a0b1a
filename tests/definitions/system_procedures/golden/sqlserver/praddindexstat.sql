CREATE PROCEDURE praddindexstat
@id	BigInt,
@xdsid	BigInt,
@cnt	BigInt
AS
INSERT INTO dbo.tblindexstats (id, xdsid, cnt) VALUES (@id, @xdsid, @cnt)
RETURN @@ERROR
