CREATE PROCEDURE prdelmime
@ext	VarChar(128)
AS
DELETE FROM dbo.tblmimes WHERE ext = @ext
RETURN @@ERROR
