CREATE OR REPLACE FUNCTION public.prgetstopt() RETURNS TABLE(sid bigint, name text, size bigint, crc bigint, opt boolean) LANGUAGE plpgsql AS $routine$
DECLARE
  clock timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  RETURN QUERY SELECT d.sid, d.name, d.size, d.crc, d.opt FROM (SELECT DISTINCT r.sid, r.name::text AS name, r.size, r.crc, r.opt FROM tblfilestat r WHERE r.deleted IS NULL AND r.prevent IS NULL AND r.first < clock - interval '1 day' AND lower(r.name) NOT IN (SELECT lower(left(f.name, 29)) FROM tblfiles f) AND EXISTS (SELECT 1 FROM tblfilestat g WHERE g.size = r.size AND g.crc = r.crc AND g.deleted IS NULL AND g.prevent IS NULL AND g.first < clock - interval '1 day' AND lower(g.name) NOT IN (SELECT lower(left(f.name, 29)) FROM tblfiles f) AND g.opt IS NOT TRUE) AND (SELECT count(*) FROM tblfilestat c WHERE c.size = r.size AND c.crc = r.crc AND c.deleted IS NULL AND c.prevent IS NULL AND c.first < clock - interval '1 day' AND lower(c.name) NOT IN (SELECT lower(left(f.name, 29)) FROM tblfiles f)) > 1) d ORDER BY d.size DESC, d.crc, d.opt DESC NULLS LAST, d.name COLLATE "C";
END
$routine$
