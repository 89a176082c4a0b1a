CREATE OR REPLACE PROCEDURE public.praddjob(INOUT return_status integer, IN id bigint, IN uid bigint, IN impuid bigint, IN type bigint, IN start timestamp without time zone, IN name text, IN data text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tbljobs (id, uid, impuid, type, start, deleted, name, count, data, dt) VALUES (praddjob.id, praddjob.uid, praddjob.impuid, praddjob.type, praddjob.start, false, left(praddjob.name, 128), 0, praddjob.data, CAST(clock_timestamp() AS timestamp));
END
$routine$
