CREATE OR REPLACE FUNCTION public.prgetquerystat(id bigint) RETURNS TABLE(uid bigint, setting bigint, type text, cnt bigint, average bigint, sum2 bigint, disp bigint, averagefetch bigint, sum2fetch bigint, dispfetch bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.uid, s.setting, s.type::text, s.cnt, s.average, s.sum2, s.disp, s.averagefetch, s.sum2fetch, s.dispfetch FROM tblquerystats s WHERE s.id = prgetquerystat.id;
END
$routine$
