CREATE PROCEDURE prgetactstat
@id	BigInt
AS
SET NOCOUNT ON
SELECT name, success, fail, average, sum2, disp, maxdepth FROM dbo.tblactstats WHERE id = @id
RETURN @@ERROR
