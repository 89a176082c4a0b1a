CREATE PROCEDURE prselvscan
@type	BigInt
AS
SET NOCOUNT ON
SELECT id, name, tbl, pkey FROM dbo.tblscanfile WHERE type = @type AND name IS NOT NULL
RETURN @@ERROR
