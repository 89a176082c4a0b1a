CREATE PROCEDURE prsaveimapfldnm
@profile	BigInt,
@uidval	BigInt,
@name	VarChar(256)
AS
UPDATE dbo.tblmailfolds SET name = @name WHERE profile = @profile AND uidval = @uidval
RETURN @@ERROR
