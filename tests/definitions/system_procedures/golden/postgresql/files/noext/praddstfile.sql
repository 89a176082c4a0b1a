CREATE OR REPLACE PROCEDURE public.praddstfile(INOUT return_status integer, IN name text, IN size bigint, IN crc bigint, IN sid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
  clock timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  return_status := 0;
  INSERT INTO tblfilestat (name, size, crc, first, last, hits, sid, vod, opt, deleted) VALUES (left(praddstfile.name, 29), praddstfile.size, praddstfile.crc, clock, clock, 0, praddstfile.sid, 9223372036854775807, NULL, NULL);
END
$routine$
