CREATE OR REPLACE PROCEDURE public.prupdstfile(INOUT return_status integer, IN name text, IN size bigint, IN crc bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET size = prupdstfile.size, crc = prupdstfile.crc, opt = false WHERE lower(left(s.name, 29)) = lower(left(prupdstfile.name, 29)) AND lower(s.name) = lower(left(prupdstfile.name, 260));
END
$routine$
