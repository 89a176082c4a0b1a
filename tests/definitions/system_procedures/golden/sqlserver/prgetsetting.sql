CREATE PROCEDURE prgetsetting
@type	VarChar(30),
@tbid	BigInt,
@userid	BigInt
AS
SET NOCOUNT ON
SELECT TOP 1 clxml FROM dbo.settings WHERE type = @type AND (userid = @userid OR userid IS NULL) AND (tbid = @tbid OR (tbid IS NULL AND @tbid IS NULL)) ORDER BY UserID DESC
RETURN @@ROWCOUNT
