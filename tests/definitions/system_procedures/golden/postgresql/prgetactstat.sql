CREATE OR REPLACE FUNCTION public.prgetactstat(id bigint) RETURNS TABLE(name text, success bigint, fail bigint, average bigint, sum2 bigint, disp bigint, maxdepth bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.name::text, s.success, s.fail, s.average, s.sum2, s.disp, s.maxdepth FROM tblactstats s WHERE s.id = prgetactstat.id;
END
$routine$
