CREATE OR REPLACE PROCEDURE public.prdelstfile(INOUT return_status integer, IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblfilestat s WHERE lower(left(s.name, 29)) = lower(left(prdelstfile.name, 29)) AND lower(s.name) = lower(left(prdelstfile.name, 260));
END
$routine$
