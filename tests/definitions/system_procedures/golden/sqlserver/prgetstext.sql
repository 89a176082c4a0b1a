CREATE PROCEDURE prgetstext
AS
SET NOCOUNT ON
SELECT TOP {batch} name, sid FROM dbo.tblfilestat WHERE name LIKE '%.%'
