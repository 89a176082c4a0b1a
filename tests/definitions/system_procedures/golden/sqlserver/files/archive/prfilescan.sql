CREATE PROCEDURE prfilescan
@last	VarChar(260)
AS
DECLARE @err Int
DELETE FROM dbo.tblscanfile
SET @err = @@ERROR
IF @err <> 0 RETURN @err
INSERT INTO dbo.tblscanfile (name, tbl, pkey) SELECT NULL, NULL, NULL
UNION
SELECT cover, 'rt_doc', pdk FROM dbo.rt_doc WHERE cover LIKE 'files/0%' AND cover < @last AND cover IS NOT NULL
UNION
SELECT document, 'rt_doc_files', psk FROM dbo.rt_doc_files WHERE document LIKE 'files/0%' AND document < @last AND document IS NOT NULL
UNION
SELECT ref, 'rt_doc_xc_add', psk FROM dbo.rt_doc_xc_add WHERE ref LIKE 'files/0%' AND ref < @last AND typ = 'file'
UNION
SELECT bkmprp_rfrn, 'rt_xishd', pdk FROM dbo.rt_xishd WHERE bkmprp_rfrn LIKE 'files/0%' AND bkmprp_rfrn < @last AND bkmprp_type = 'file'
RETURN @@ERROR
