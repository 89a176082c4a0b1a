CREATE PROCEDURE prgetstfiles
@from	VarChar(260)
AS
SET NOCOUNT ON
SELECT DISTINCT name FROM (
SELECT cover AS name FROM dbo.rt_doc WHERE cover LIKE 'files/0%/%/%' AND cover > @from AND cover IS NOT NULL
UNION
SELECT document AS name FROM dbo.rt_doc_files WHERE document LIKE 'files/0%/%/%' AND document > @from AND document IS NOT NULL
UNION
SELECT ref AS name FROM dbo.rt_doc_xc_add WHERE ref LIKE 'files/0%/%/%' AND ref > @from AND typ = 'file'
UNION
SELECT bkmprp_rfrn AS name FROM dbo.rt_xishd WHERE bkmprp_rfrn LIKE 'files/0%/%/%' AND bkmprp_rfrn > @from AND bkmprp_type = 'file'
) AS refs
ORDER BY name
RETURN @@ERROR
