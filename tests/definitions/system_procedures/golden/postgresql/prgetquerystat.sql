CREATE OR REPLACE PROCEDURE public.prgetquerystat(INOUT return_status integer, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetquerystat_1';
  OPEN set_1 FOR SELECT s.uid, s.setting, s.type, s.cnt, s.average, s.sum2, s.disp, s.averagefetch, s.sum2fetch, s.dispfetch FROM tblquerystats s WHERE s.id = prgetquerystat.id;
END
$routine$
