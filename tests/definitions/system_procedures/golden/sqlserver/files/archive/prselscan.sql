CREATE PROCEDURE prselscan
@type	BigInt
AS
SET NOCOUNT ON
SELECT DISTINCT name FROM dbo.tblscanfile WHERE type = @type AND name IS NOT NULL
RETURN @@ERROR
