CREATE OR REPLACE FUNCTION public.prgetstfiles(after text) RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.v FROM (
    SELECT t.cover::text AS v FROM rt_doc t WHERE t.cover ILIKE 'files/0%/%/%' ESCAPE '' AND t.cover COLLATE "C" > left(prgetstfiles.after, 260) AND t.cover IS NOT NULL
    UNION
    SELECT t.document::text AS v FROM rt_doc_files t WHERE t.document ILIKE 'files/0%/%/%' ESCAPE '' AND t.document COLLATE "C" > left(prgetstfiles.after, 260) AND t.document IS NOT NULL
    UNION
    SELECT t.ref::text AS v FROM rt_doc_xc_add t WHERE t.ref ILIKE 'files/0%/%/%' ESCAPE '' AND t.ref COLLATE "C" > left(prgetstfiles.after, 260) AND lower(t.typ) = 'file'
    UNION
    SELECT t.bkmprp_rfrn::text AS v FROM rt_xishd t WHERE t.bkmprp_rfrn ILIKE 'files/0%/%/%' ESCAPE '' AND t.bkmprp_rfrn COLLATE "C" > left(prgetstfiles.after, 260) AND lower(t.bkmprp_type) = 'file'
  ) u GROUP BY u.v ORDER BY u.v COLLATE "C";
END
$routine$
