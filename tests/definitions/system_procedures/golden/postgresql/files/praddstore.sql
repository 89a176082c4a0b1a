CREATE OR REPLACE PROCEDURE public.praddstore(INOUT return_status integer, IN sid bigint, IN name text, IN path text, IN crdt timestamp without time zone, IN chdt timestamp without time zone, IN prior bigint, IN reserve bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblstores (sid, name, path, crdt, chdt, prior, reserve) VALUES (praddstore.sid, left(praddstore.name, 128), left(praddstore.path, 260), praddstore.crdt, praddstore.chdt, praddstore.prior, praddstore.reserve);
END
$routine$
