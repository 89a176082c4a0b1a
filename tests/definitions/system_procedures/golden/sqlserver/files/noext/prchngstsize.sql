CREATE PROCEDURE prchngstsize
AS
DECLARE @err Int
UPDATE t SET document_size = ts.size FROM dbo.rt_doc_files AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.document, 7, 29) = ts.name WHERE t.document IS NOT NULL AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET document_size = ts.size FROM vantorel_archive.dbo.rt_doc_files AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.document, 7, 29) = ts.name WHERE t.document IS NOT NULL AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET size = ts.size FROM dbo.rt_doc_xc_add AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.ref, 7, 29) = ts.name WHERE t.typ = 'file' AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET size = ts.size FROM vantorel_archive.dbo.rt_doc_xc_add AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.ref, 7, 29) = ts.name WHERE t.typ = 'file' AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET bkmprp_size = ts.size FROM dbo.rt_xishd AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.bkmprp_rfrn, 7, 29) = ts.name WHERE t.bkmprp_type = 'file' AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE t SET bkmprp_size = ts.size FROM vantorel_archive.dbo.rt_xishd AS t JOIN dbo.tblfilestat AS ts ON SUBSTRING(t.bkmprp_rfrn, 7, 29) = ts.name WHERE t.bkmprp_type = 'file' AND ts.opt = 0
SET @err = @@ERROR
IF @err <> 0 RETURN @err
UPDATE dbo.tblfilestat SET opt = NULL WHERE opt = 0
RETURN @@ERROR
