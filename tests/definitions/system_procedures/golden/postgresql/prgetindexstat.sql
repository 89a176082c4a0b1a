CREATE OR REPLACE FUNCTION public.prgetindexstat(id bigint) RETURNS TABLE(xdsid bigint, cnt bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.xdsid, s.cnt FROM tblindexstats s WHERE s.id = prgetindexstat.id;
END
$routine$
