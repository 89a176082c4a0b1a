CREATE OR REPLACE PROCEDURE public.prfindscanne(INOUT return_status integer, IN name text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prfindscanne_1';
  OPEN set_1 FOR SELECT s.id, s.type FROM tblscanfile s WHERE lower(left(s.name, 39)) = lower(left(prfindscanne.name, 260));
END
$routine$
