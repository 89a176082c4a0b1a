CREATE PROCEDURE prgetstonet
AS
SET NOCOUNT ON
SELECT 'files/' + name AS name FROM dbo.tblfilestat WHERE name NOT LIKE '%/%/%' ORDER BY name
RETURN @@ERROR
