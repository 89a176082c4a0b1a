CREATE OR REPLACE PROCEDURE public.prdelsttfile(INOUT return_status integer, IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblfilestat s WHERE lower(left(s.name, 29)) = lower(left(prdelsttfile.name, 29)) AND lower(s.name) = lower(left(prdelsttfile.name, 260));
  DELETE FROM tblfiles f WHERE lower(left(f.name, 29)) = lower(left(prdelsttfile.name, 29));
END
$routine$
