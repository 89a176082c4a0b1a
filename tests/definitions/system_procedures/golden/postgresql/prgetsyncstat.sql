CREATE OR REPLACE PROCEDURE public.prgetsyncstat(INOUT return_status integer, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetsyncstat_1';
  OPEN set_1 FOR SELECT s.uid, s.doc, s.sent, s.notif, s.handled, s.loop FROM tblsyncstats s WHERE s.id = prgetsyncstat.id;
END
$routine$
