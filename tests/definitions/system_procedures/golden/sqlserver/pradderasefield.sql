CREATE PROCEDURE pradderasefield
@aid	BigInt,
@field	VarChar(128),
@xdsid	BigInt,
@virtxdsid	BigInt,
@hash	VarChar(128)
AS
DECLARE @hid BigInt, @err Int
SET @hid = NULL
IF @hash IS NOT NULL
BEGIN
SELECT @hid = id FROM dbo.tblerasedhash WHERE hash = @hash
IF @hid IS NULL
BEGIN
INSERT INTO dbo.tblerasedhash (hash) VALUES (@hash)
SET @err = @@ERROR
IF @err <> 0
RETURN @err
SET @hid = @@IDENTITY
END
END
INSERT INTO dbo.tblerasedfield (aid, field, xdsid, virtxdsid, hashid) VALUES (@aid, @field, @xdsid, @virtxdsid, @hid)
RETURN @@ERROR
