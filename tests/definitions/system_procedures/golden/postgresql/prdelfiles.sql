CREATE OR REPLACE PROCEDURE public.prdelfiles(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblfiles;
END
$routine$
