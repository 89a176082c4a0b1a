CREATE OR REPLACE PROCEDURE public.prgetsttfile(INOUT return_status integer, IN th timestamp without time zone, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
  clock timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  return_status := 0;
  set_1 := 'prgetsttfile_1';
  OPEN set_1 FOR SELECT res.sid, res.name::text FROM tblfilestat res JOIN tblfiles test ON lower(left(test.name, 29)) = lower(res.name) WHERE (test.sys AND test.dt < clock - interval '600 seconds') OR test.dt < prgetsttfile.th;
END
$routine$
