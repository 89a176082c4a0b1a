CREATE OR REPLACE PROCEDURE public.prdecreg(INOUT return_status integer, IN ref text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblregister r SET cnt = r.cnt + 1 WHERE lower(r.ref) = lower(left(prdecreg.ref, 32));
END
$routine$
