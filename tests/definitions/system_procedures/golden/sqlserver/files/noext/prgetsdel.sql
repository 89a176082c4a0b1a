CREATE PROCEDURE prgetsdel
AS
SET NOCOUNT ON
SELECT * FROM vantorel_archive.dbo._files WHERE LEFT(name, 35) NOT IN (SELECT 'files/' + name FROM dbo.tblfilestat)
RETURN @@ERROR
