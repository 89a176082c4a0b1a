CREATE PROCEDURE prgetstfilesn
AS
SET NOCOUNT ON
SELECT DISTINCT name FROM (
SELECT cover AS name FROM dbo.rt_doc WHERE cover NOT LIKE 'files/0%/%/%' AND cover IS NOT NULL AND cover > ''
UNION
SELECT document AS name FROM dbo.rt_doc_files WHERE document NOT LIKE 'files/0%/%/%' AND document IS NOT NULL AND document > ''
UNION
SELECT ref AS name FROM dbo.rt_doc_xc_add WHERE ref NOT LIKE 'files/0%/%/%' AND ref IS NOT NULL AND ref > '' AND typ = 'file'
UNION
SELECT bkmprp_rfrn AS name FROM dbo.rt_xishd WHERE bkmprp_rfrn NOT LIKE 'files/0%/%/%' AND bkmprp_rfrn IS NOT NULL AND bkmprp_rfrn > '' AND bkmprp_type = 'file'
) AS refs
ORDER BY name
RETURN @@ERROR
