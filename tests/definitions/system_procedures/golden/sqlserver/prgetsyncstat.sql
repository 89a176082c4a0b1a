CREATE PROCEDURE prgetsyncstat
@id	BigInt
AS
SET NOCOUNT ON
SELECT uid, doc, sent, notif, handled, loop FROM dbo.tblsyncstats WHERE id = @id
RETURN @@ERROR
