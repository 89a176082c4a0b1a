CREATE PROCEDURE prgetmime
@ext	VarChar(128)
AS
SET NOCOUNT ON
SELECT ext, ct FROM dbo.tblmimes WHERE ext = @ext
RETURN @@ERROR
