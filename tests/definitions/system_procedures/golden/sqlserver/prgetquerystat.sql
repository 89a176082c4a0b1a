CREATE PROCEDURE prgetquerystat
@id	BigInt
AS
SET NOCOUNT ON
SELECT uid, setting, type, cnt, average, sum2, disp, averagefetch, sum2fetch, dispfetch FROM dbo.tblquerystats WHERE id = @id
RETURN @@ERROR
