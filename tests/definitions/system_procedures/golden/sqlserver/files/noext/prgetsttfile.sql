CREATE PROCEDURE prgetsttfile
@th	DateTime
AS
SET NOCOUNT ON
SELECT res.sid, res.name FROM dbo.tblfilestat AS res JOIN dbo.tblfiles AS test ON LEFT(test.name, 29) = res.name WHERE (test.sys = 1 AND test.dt < DATEADD(ss, -600, GETDATE())) OR test.dt < @th
RETURN @@ERROR
