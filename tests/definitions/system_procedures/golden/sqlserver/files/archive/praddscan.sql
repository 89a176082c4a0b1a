CREATE PROCEDURE praddscan
@name	VarChar(260),
@type	BigInt
AS
INSERT INTO dbo.tblscanfile (name, type) VALUES (@name, @type)
RETURN @@ERROR
