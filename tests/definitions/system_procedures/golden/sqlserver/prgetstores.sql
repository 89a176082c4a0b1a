CREATE PROCEDURE prgetstores
AS
SET NOCOUNT ON
SELECT MAX(name) AS name FROM dbo.tblfilestat
SELECT sid, name, path, crdt, chdt, prior, reserve FROM dbo.tblstores ORDER BY sid
RETURN @@ERROR
