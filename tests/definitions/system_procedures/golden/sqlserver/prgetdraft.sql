CREATE PROCEDURE prgetdraft
@userid	BigInt,
@dkey	VarChar(32)
AS
SET NOCOUNT ON
SELECT clxml FROM dbo.drafts WHERE userid = @userid AND dkey = @dkey
RETURN @@ROWCOUNT
