CREATE PROCEDURE prchngstsizesz
AS
DECLARE @err Int
UPDATE t SET document_size = ts.size FROM dbo.rt_doc_files AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.document, 7, 29) = LEFT(ts.name, 29) WHERE t.document IS NOT NULL AND t.document_size = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET size = ts.size FROM dbo.rt_doc_xc_add AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.ref, 7, 29) = LEFT(ts.name, 29) WHERE t.typ = 'file' AND t.size = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET bkmprp_size = ts.size FROM dbo.rt_xishd AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.bkmprp_rfrn, 7, 29) = LEFT(ts.name, 29) WHERE t.bkmprp_type = 'file' AND t.bkmprp_size = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
RETURN 0
