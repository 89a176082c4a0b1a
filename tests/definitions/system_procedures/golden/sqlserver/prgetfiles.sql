CREATE PROCEDURE prgetfiles
AS
SET NOCOUNT ON
SELECT name, uid, dt, sys FROM dbo.tblfiles
RETURN @@ROWCOUNT
