CREATE PROCEDURE prgetsdel
AS
SET NOCOUNT ON
SELECT * FROM vantorel_archive.dbo._files WHERE LEFT(name, 35) NOT IN (SELECT 'files/' + LEFT(name, 29) FROM dbo.tblfilestat)
RETURN @@ERROR
