CREATE PROCEDURE prdelperf
@dt	DateTime
AS
DELETE FROM dbo.tblperf WHERE dt < @dt
RETURN @@ERROR
