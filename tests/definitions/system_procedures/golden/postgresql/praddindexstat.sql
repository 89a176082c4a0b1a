CREATE OR REPLACE PROCEDURE public.praddindexstat(INOUT return_status integer, IN id bigint, IN xdsid bigint, IN cnt bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblindexstats (id, xdsid, cnt) VALUES (praddindexstat.id, praddindexstat.xdsid, praddindexstat.cnt);
END
$routine$
