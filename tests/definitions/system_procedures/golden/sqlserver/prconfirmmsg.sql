CREATE PROCEDURE prconfirmmsg
@id	BigInt,
@delivered	DateTime
AS
UPDATE dbo.messages SET delivered = @delivered WHERE id = @id
RETURN @@ERROR
