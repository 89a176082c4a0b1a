CREATE OR REPLACE PROCEDURE public.prdelreg(INOUT return_status integer, IN ref text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblregister r SET deldt = CAST(clock_timestamp() AS timestamp) WHERE lower(r.ref) = lower(left(prdelreg.ref, 32)) AND r.deldt IS NULL;
END
$routine$
