CREATE OR REPLACE PROCEDURE public.prgetstdfile(INOUT return_status integer, IN dt timestamp without time zone, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetstdfile_1';
  OPEN set_1 FOR SELECT s.sid, s.name::text FROM tblfilestat s WHERE s.deleted IS NOT NULL AND s.deleted < prgetstdfile.dt;
END
$routine$
