CREATE PROCEDURE prdellogon
@pwd	BigInt
AS
DELETE FROM dbo.tbllogons WHERE lid = @@SPID AND pwd = @pwd
RETURN @@ERROR
