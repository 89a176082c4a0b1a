CREATE PROCEDURE pradderasedoc
@eid	BigInt,
@doc	VarChar(128),
@dkey	BigInt,
@id	BigInt OUTPUT
AS
DECLARE @err Int
INSERT INTO dbo.tbleraseddoc (eid, doc, dkey) VALUES (@eid, @doc, @dkey)
SET @err = @@ERROR
IF @err <> 0
RETURN @err
SET @id = @@IDENTITY
RETURN @@ERROR
