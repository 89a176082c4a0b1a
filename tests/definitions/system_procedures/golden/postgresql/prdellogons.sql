CREATE OR REPLACE PROCEDURE public.prdellogons(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tbllogons;
END
$routine$
