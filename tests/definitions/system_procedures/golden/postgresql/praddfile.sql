CREATE OR REPLACE PROCEDURE public.praddfile(INOUT return_status integer, IN name text, IN uid bigint, IN dt timestamp without time zone, IN filename text, IN sys boolean DEFAULT NULL::boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblfiles (name, uid, dt, filename, sys) VALUES (left(praddfile.name, 260), praddfile.uid, praddfile.dt, left(praddfile.filename, 260), coalesce(praddfile.sys, false));
END
$routine$
