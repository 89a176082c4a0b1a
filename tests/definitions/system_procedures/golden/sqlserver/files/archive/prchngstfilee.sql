CREATE PROCEDURE prchngstfilee
@old	VarChar(260),
@new	VarChar(260)
AS
DECLARE @err Int
SET @new = 'files/' + @new
SET @old = 'files/' + @old
UPDATE dbo.rt_doc SET cover = @new WHERE cover = @old AND cover IS NOT NULL
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_doc_files SET document = @new WHERE document = @old AND document IS NOT NULL
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_doc_xc_add SET ref = @new WHERE ref = @old AND typ = 'file'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_xishd SET bkmprp_rfrn = @new WHERE bkmprp_rfrn = @old AND bkmprp_type = 'file'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
