CREATE PROCEDURE prchngstfile
@old	VarChar(260),
@new	VarChar(260)
AS
DECLARE @err Int
SET @new = 'files/' + @new
SET @old = 'files/' + @old
UPDATE dbo.rt_doc SET cover = STUFF(cover, 1, 35, @new) WHERE LEFT(cover, 35) = @old AND cover IS NOT NULL
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_doc_files SET document = STUFF(document, 1, 35, @new) WHERE LEFT(document, 35) = @old AND document IS NOT NULL
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_doc_xc_add SET ref = STUFF(ref, 1, 35, @new) WHERE LEFT(ref, 35) = @old AND typ = 'file'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.rt_xishd SET bkmprp_rfrn = STUFF(bkmprp_rfrn, 1, 35, @new) WHERE LEFT(bkmprp_rfrn, 35) = @old AND bkmprp_type = 'file'
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
