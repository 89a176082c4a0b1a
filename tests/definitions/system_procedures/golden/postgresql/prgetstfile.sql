CREATE OR REPLACE PROCEDURE public.prgetstfile(INOUT return_status integer, IN name text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetstfile_1';
  OPEN set_1 FOR SELECT s.sid, s.size, s.crc, s.name::text FROM tblfilestat s WHERE lower(left(s.name, 29)) = lower(left(prgetstfile.name, 29));
  UPDATE tblfilestat s SET hits = s.hits + 1, last = CAST(clock_timestamp() AS timestamp) WHERE lower(left(s.name, 29)) = lower(left(prgetstfile.name, 29));
END
$routine$
