CREATE PROCEDURE prgetstolds
AS
SET NOCOUNT ON
SELECT 'files/' + a.name AS name FROM dbo.tblfilestat AS a WHERE (SELECT COUNT(*) FROM dbo.tblfilestat AS b WHERE LEFT(b.name, 29) = LEFT(a.name, 29)) > 1 AND a.name <> (SELECT TOP 1 c.name FROM dbo.tblfilestat AS c WHERE LEFT(c.name, 29) = LEFT(a.name, 29)) ORDER BY a.name
RETURN @@ERROR
