CREATE PROCEDURE pradderasearray
@did	BigInt,
@arr	VarChar(128),
@pkey	BigInt,
@histid	BigInt,
@xdsid	BigInt,
@virtxdsid	BigInt,
@id	BigInt OUTPUT
AS
DECLARE @err Int
INSERT INTO dbo.tblerasedarray (did, arr, pkey, histid, xdsid, virtxdsid) VALUES (@did, @arr, @pkey, @histid, @xdsid, @virtxdsid)
SET @err = @@ERROR
IF @err <> 0
RETURN @err
SET @id = @@IDENTITY
RETURN @@ERROR
