CREATE PROCEDURE prfilescan
@last	VarChar(260)
AS
DECLARE @err Int
DELETE FROM dbo.tblscanfile
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.tblscanfile (name, tbl, pkey) SELECT NULL, NULL, NULL
RETURN @@ERROR
