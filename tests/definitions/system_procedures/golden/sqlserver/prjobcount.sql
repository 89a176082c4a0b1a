CREATE PROCEDURE prjobcount
@id	BigInt,
@count	BigInt
AS
UPDATE dbo.tbljobs SET count = @count WHERE id = @id
RETURN @@ERROR
