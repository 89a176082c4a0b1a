CREATE PROCEDURE prgetstfiles
@from	VarChar(260)
AS
SET NOCOUNT ON
SELECT DISTINCT name FROM (
SELECT 'files/' + name AS name FROM vantorel.dbo.tblfiles WHERE 'files/' + name > @from
) AS refs
ORDER BY name
RETURN @@ERROR
