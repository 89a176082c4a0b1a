CREATE PROCEDURE prdelstore
@sid	BigInt
AS
IF EXISTS (SELECT sid FROM dbo.tblfilestat WHERE sid = @sid)
RETURN 1
DELETE FROM dbo.tblstores WHERE sid = @sid
RETURN @@ERROR
