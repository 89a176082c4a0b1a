CREATE PROCEDURE prchngstvirt
AS
DECLARE @err Int
UPDATE dbo.rt_doc_xc_add SET typ = 'file' WHERE typ = 'virt'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_xishd SET bkmprp_type = 'file' WHERE bkmprp_type = 'virt'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
