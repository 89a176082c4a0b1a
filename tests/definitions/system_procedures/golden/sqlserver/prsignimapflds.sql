CREATE PROCEDURE prsignimapflds
@profile	BigInt
AS
UPDATE dbo.tblmailfolds SET sign = 1 WHERE profile = @profile AND deldt IS NULL AND sign = 0
RETURN 0
