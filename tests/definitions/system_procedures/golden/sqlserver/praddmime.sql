CREATE PROCEDURE praddmime
@ext	VarChar(128),
@ct	VarChar(512)
AS
IF EXISTS (SELECT ext FROM dbo.tblmimes WHERE ext = @ext)
UPDATE dbo.tblmimes SET ct = @ct WHERE ext = @ext
ELSE
INSERT INTO dbo.tblmimes (ext, ct) VALUES (@ext, @ct)
RETURN @@ERROR
