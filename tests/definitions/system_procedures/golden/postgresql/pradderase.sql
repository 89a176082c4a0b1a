CREATE OR REPLACE PROCEDURE public.pradderase(INOUT return_status integer, IN uid bigint, IN note text, IN erased boolean, INOUT id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblerased AS e (uid, dt, note, erased) VALUES (pradderase.uid, CAST(clock_timestamp() AS timestamp), left(pradderase.note, 512), pradderase.erased) RETURNING e.id INTO pradderase.id;
END
$routine$
