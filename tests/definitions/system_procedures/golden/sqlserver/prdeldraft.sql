CREATE PROCEDURE prdeldraft
@userid	BigInt,
@dkey	VarChar(32)
AS
SET NOCOUNT ON
DELETE FROM dbo.drafts WHERE userid = @userid AND dkey = @dkey
IF @@ERROR <> 0 RETURN 0
RETURN 1
