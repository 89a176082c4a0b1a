CREATE PROCEDURE praddactstat
@id	BigInt,
@name	VarChar(128),
@success	BigInt,
@fail	BigInt,
@average	BigInt,
@sum2	BigInt,
@disp	BigInt,
@maxdepth	BigInt
AS
INSERT INTO dbo.tblactstats (id, name, success, fail, average, sum2, disp, maxdepth) VALUES (@id, @name, @success, @fail, @average, @sum2, @disp, @maxdepth)
RETURN @@ERROR
