CREATE OR REPLACE PROCEDURE public.prgetindexstat(INOUT return_status integer, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetindexstat_1';
  OPEN set_1 FOR SELECT s.xdsid, s.cnt FROM tblindexstats s WHERE s.id = prgetindexstat.id;
END
$routine$
