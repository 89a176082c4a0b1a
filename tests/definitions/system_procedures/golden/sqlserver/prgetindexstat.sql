CREATE PROCEDURE prgetindexstat
@id	BigInt
AS
SET NOCOUNT ON
SELECT xdsid, cnt FROM dbo.tblindexstats WHERE id = @id
RETURN @@ERROR
