CREATE OR REPLACE PROCEDURE public.praddscan(INOUT return_status integer, IN name text, IN type bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblscanfile (name, type) VALUES (left(praddscan.name, 260), praddscan.type);
END
$routine$
