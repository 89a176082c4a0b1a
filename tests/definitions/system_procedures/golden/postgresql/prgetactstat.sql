CREATE OR REPLACE PROCEDURE public.prgetactstat(INOUT return_status integer, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetactstat_1';
  OPEN set_1 FOR SELECT s.name, s.success, s.fail, s.average, s.sum2, s.disp, s.maxdepth FROM tblactstats s WHERE s.id = prgetactstat.id;
END
$routine$
