CREATE OR REPLACE PROCEDURE public.prgetstfsize(INOUT return_status integer, IN name text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetstfsize_1';
  OPEN set_1 FOR SELECT s.size FROM tblfilestat s WHERE lower(left(s.name, 29)) = lower(left(prgetstfsize.name, 29)) AND lower(s.name) = lower(left(prgetstfsize.name, 29));
  UPDATE tblfilestat s SET deleted = NULL WHERE lower(left(s.name, 29)) = lower(left(prgetstfsize.name, 29)) AND lower(s.name) = lower(left(prgetstfsize.name, 29)) AND s.deleted IS NOT NULL;
END
$routine$
