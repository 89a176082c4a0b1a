CREATE PROCEDURE prtestreg
@ref	VarChar(32)
AS
SET NOCOUNT ON
SELECT uid FROM dbo.tblregister WHERE ref = @ref
RETURN @@ERROR
