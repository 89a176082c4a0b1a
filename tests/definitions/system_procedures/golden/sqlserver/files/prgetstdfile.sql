CREATE PROCEDURE prgetstdfile
@dt	DateTime
AS
SET NOCOUNT ON
SELECT sid, name FROM dbo.tblfilestat WHERE deleted IS NOT NULL AND deleted < @dt
RETURN @@ERROR
