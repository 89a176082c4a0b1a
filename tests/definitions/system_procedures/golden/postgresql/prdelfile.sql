CREATE OR REPLACE PROCEDURE public.prdelfile(INOUT return_status integer, IN name text, IN uid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblfiles f WHERE lower(f.name) = lower(left(prdelfile.name, 260)) AND f.uid = prdelfile.uid;
  GET DIAGNOSTICS return_status = ROW_COUNT;
END
$routine$
