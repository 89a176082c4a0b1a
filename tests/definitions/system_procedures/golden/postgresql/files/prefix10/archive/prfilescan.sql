CREATE OR REPLACE PROCEDURE public.prfilescan(INOUT return_status integer, IN last text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblscanfile;
  INSERT INTO tblscanfile (name, tbl, pkey) SELECT NULL::varchar, NULL::varchar, NULL::bigint
  UNION
  SELECT t.cover, 'rt_doc', t.pdk FROM rt_doc t WHERE t.cover ILIKE 'documents/0%' ESCAPE '' AND t.cover COLLATE "C" < left(prfilescan.last, 260) AND t.cover IS NOT NULL
  UNION
  SELECT t.document, 'rt_doc_files', t.psk FROM rt_doc_files t WHERE t.document ILIKE 'documents/0%' ESCAPE '' AND t.document COLLATE "C" < left(prfilescan.last, 260) AND t.document IS NOT NULL
  UNION
  SELECT t.ref, 'rt_doc_xc_add', t.psk FROM rt_doc_xc_add t WHERE t.ref ILIKE 'documents/0%' ESCAPE '' AND t.ref COLLATE "C" < left(prfilescan.last, 260) AND lower(t.typ) = 'file'
  UNION
  SELECT t.bkmprp_rfrn, 'rt_xishd', t.pdk FROM rt_xishd t WHERE t.bkmprp_rfrn ILIKE 'documents/0%' ESCAPE '' AND t.bkmprp_rfrn COLLATE "C" < left(prfilescan.last, 260) AND lower(t.bkmprp_type) = 'file';
END
$routine$
