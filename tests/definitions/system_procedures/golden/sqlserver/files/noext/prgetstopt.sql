CREATE PROCEDURE prgetstopt
AS
SET NOCOUNT ON
SELECT DISTINCT r.sid, r.name, r.size, r.crc, r.opt FROM dbo.tblfilestat AS r WHERE r.deleted IS NULL AND r.prevent IS NULL AND r.first < DATEADD(day, -1, GETDATE()) AND r.name NOT IN (SELECT LEFT(f.name, 29) FROM dbo.tblfiles AS f) AND EXISTS (SELECT g.name FROM dbo.tblfilestat AS g WHERE g.size = r.size AND g.crc = r.crc AND g.deleted IS NULL AND g.prevent IS NULL AND g.first < DATEADD(day, -1, GETDATE()) AND g.name NOT IN (SELECT LEFT(f.name, 29) FROM dbo.tblfiles AS f) AND (g.opt IS NULL OR g.opt = 0)) AND (SELECT COUNT(*) FROM dbo.tblfilestat AS c WHERE c.size = r.size AND c.crc = r.crc AND c.deleted IS NULL AND c.prevent IS NULL AND c.first < DATEADD(day, -1, GETDATE()) AND c.name NOT IN (SELECT LEFT(f.name, 29) FROM dbo.tblfiles AS f)) > 1
ORDER BY r.size DESC, r.crc, r.opt DESC, r.name
RETURN @@ERROR
