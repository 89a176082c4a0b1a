CREATE OR REPLACE PROCEDURE public.praddquerystat(INOUT return_status integer, IN id bigint, IN uid bigint, IN setting bigint, IN type text, IN cnt bigint, IN average bigint, IN sum2 bigint, IN disp bigint, IN averagefetch bigint, IN sum2fetch bigint, IN dispfetch bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblquerystats (id, uid, setting, type, cnt, average, sum2, disp, averagefetch, sum2fetch, dispfetch) VALUES (praddquerystat.id, praddquerystat.uid, praddquerystat.setting, left(praddquerystat.type, 128), praddquerystat.cnt, praddquerystat.average, praddquerystat.sum2, praddquerystat.disp, praddquerystat.averagefetch, praddquerystat.sum2fetch, praddquerystat.dispfetch);
END
$routine$
