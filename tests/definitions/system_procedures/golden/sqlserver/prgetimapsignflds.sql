CREATE PROCEDURE prgetimapsignflds
@profile	BigInt
AS
SET NOCOUNT ON
SELECT name, uidval FROM dbo.tblmailfolds WHERE profile = @profile AND deldt IS NULL AND sign = 1
RETURN @@ERROR
