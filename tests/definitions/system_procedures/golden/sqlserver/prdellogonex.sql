CREATE PROCEDURE prdellogonex
@lid	SmallInt,
@pwd	BigInt
AS
DELETE FROM dbo.tbllogons WHERE lid = @lid AND pwd = @pwd
RETURN @@ERROR
