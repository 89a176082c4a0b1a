CREATE PROCEDURE prgetstallf
@last	VarChar(260)
AS
SET NOCOUNT ON
SELECT DISTINCT res.name, res.sid, res.size, res.crc, res.deleted, res.prevent FROM dbo.tblfilestat AS res WHERE LEFT(res.name, 29) <= @last
RETURN @@ERROR
