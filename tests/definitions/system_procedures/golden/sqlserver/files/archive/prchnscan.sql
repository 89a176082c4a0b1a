CREATE PROCEDURE prchnscan
@name	VarChar(260),
@type	BigInt
AS
UPDATE dbo.tblscanfile SET type = @type WHERE name = @name
RETURN @@ERROR
