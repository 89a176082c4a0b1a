CREATE PROCEDURE prdeljoblog
@dt	DateTime
AS
DELETE FROM dbo.tbljoblog WHERE dt < @dt
RETURN @@ERROR
