CREATE PROCEDURE praddquerystat
@id	BigInt,
@uid	BigInt,
@setting	BigInt,
@type	VarChar(128),
@cnt	BigInt,
@average	BigInt,
@sum2	BigInt,
@disp	BigInt,
@averagefetch	BigInt,
@sum2fetch	BigInt,
@dispfetch	BigInt
AS
INSERT INTO dbo.tblquerystats (id, uid, setting, type, cnt, average, sum2, disp, averagefetch, sum2fetch, dispfetch) VALUES (@id, @uid, @setting, @type, @cnt, @average, @sum2, @disp, @averagefetch, @sum2fetch, @dispfetch)
RETURN @@ERROR
