CREATE OR REPLACE PROCEDURE public.praddactstat(INOUT return_status integer, IN id bigint, IN name text, IN success bigint, IN fail bigint, IN average bigint, IN sum2 bigint, IN disp bigint, IN maxdepth bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblactstats (id, name, success, fail, average, sum2, disp, maxdepth) VALUES (praddactstat.id, left(praddactstat.name, 128), praddactstat.success, praddactstat.fail, praddactstat.average, praddactstat.sum2, praddactstat.disp, praddactstat.maxdepth);
END
$routine$
