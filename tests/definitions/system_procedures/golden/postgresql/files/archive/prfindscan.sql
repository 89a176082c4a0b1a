CREATE OR REPLACE PROCEDURE public.prfindscan(INOUT return_status integer, IN name text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prfindscan_1';
  IF prfindscan.name IS NULL THEN
    OPEN set_1 FOR SELECT s.id, s.type FROM tblscanfile s WHERE s.name IS NULL;
  ELSE
    OPEN set_1 FOR SELECT s.id, s.type FROM tblscanfile s WHERE lower(s.name) = lower(left(prfindscan.name, 260));
  END IF;
END
$routine$
