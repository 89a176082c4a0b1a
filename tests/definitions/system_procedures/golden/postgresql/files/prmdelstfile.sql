CREATE OR REPLACE PROCEDURE public.prmdelstfile(INOUT return_status integer, IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET opt = true, deleted = CAST(clock_timestamp() AS timestamp) WHERE lower(left(s.name, 29)) = lower(left(prmdelstfile.name, 29)) AND lower(s.name) = lower(left(prmdelstfile.name, 260));
END
$routine$
