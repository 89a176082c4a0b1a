CREATE OR REPLACE PROCEDURE public.prdelregs(INOUT return_status integer, IN del integer) LANGUAGE plpgsql AS $routine$
DECLARE
  t timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  return_status := 0;
  UPDATE tblregister r SET deldt = t WHERE r.deldt IS NULL AND (r.cnt <= 0 OR r.till < t);
  IF prdelregs.del IS NOT NULL THEN
    DELETE FROM tblregister r WHERE r.deldt IS NOT NULL AND r.deldt < t + make_interval(secs => prdelregs.del);
  END IF;
END
$routine$
