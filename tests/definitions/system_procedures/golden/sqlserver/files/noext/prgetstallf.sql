CREATE PROCEDURE prgetstallf
@last	VarChar(260)
AS
SET NOCOUNT ON
SELECT DISTINCT res.name, res.sid, res.size, res.crc, res.deleted, res.prevent, scan.type FROM dbo.tblfilestat AS res LEFT JOIN vantorel_archive.dbo.tblscanfile AS scan ON LEFT(scan.name, 35) = 'files/' + res.name WHERE res.name <= @last
RETURN @@ERROR
