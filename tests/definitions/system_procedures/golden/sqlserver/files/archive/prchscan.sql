CREATE PROCEDURE prchscan
@id	BigInt,
@type	BigInt
AS
UPDATE dbo.tblscanfile SET type = @type WHERE id = @id
RETURN @@ERROR
