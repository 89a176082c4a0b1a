CREATE OR REPLACE PROCEDURE public.prdelperf(INOUT return_status integer, IN dt timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblperf p WHERE p.dt < prdelperf.dt;
END
$routine$
