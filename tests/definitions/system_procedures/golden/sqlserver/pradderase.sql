CREATE PROCEDURE pradderase
@uid	BigInt,
@note	VarChar(512),
@erased	Bit,
@id	BigInt OUTPUT
AS
DECLARE @err Int
INSERT INTO dbo.tblerased (uid, dt, note, erased) VALUES (@uid, GETDATE(), @note, @erased)
SET @err = @@ERROR
IF @err <> 0
RETURN @err
SET @id = @@IDENTITY
RETURN @@ERROR
