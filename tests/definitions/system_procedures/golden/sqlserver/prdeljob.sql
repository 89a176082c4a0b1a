CREATE PROCEDURE prdeljob
@id	BigInt
AS
UPDATE dbo.tbljobs SET deleted = 1 WHERE id = @id
RETURN @@ERROR
