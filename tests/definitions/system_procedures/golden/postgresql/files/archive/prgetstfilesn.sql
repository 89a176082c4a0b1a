CREATE OR REPLACE FUNCTION public.prgetstfilesn() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.v FROM (
    SELECT t.cover::text AS v FROM rt_doc t WHERE t.cover NOT ILIKE 'files/0%/%/%' ESCAPE '' AND t.cover IS NOT NULL AND t.cover COLLATE "C" > ''
    UNION
    SELECT t.document::text AS v FROM rt_doc_files t WHERE t.document NOT ILIKE 'files/0%/%/%' ESCAPE '' AND t.document IS NOT NULL AND t.document COLLATE "C" > ''
    UNION
    SELECT t.ref::text AS v FROM rt_doc_xc_add t WHERE t.ref NOT ILIKE 'files/0%/%/%' ESCAPE '' AND t.ref IS NOT NULL AND t.ref COLLATE "C" > '' AND lower(t.typ) = 'file'
    UNION
    SELECT t.bkmprp_rfrn::text AS v FROM rt_xishd t WHERE t.bkmprp_rfrn NOT ILIKE 'files/0%/%/%' ESCAPE '' AND t.bkmprp_rfrn IS NOT NULL AND t.bkmprp_rfrn COLLATE "C" > '' AND lower(t.bkmprp_type) = 'file'
  ) u GROUP BY u.v ORDER BY u.v COLLATE "C";
END
$routine$
