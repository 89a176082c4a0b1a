CREATE OR REPLACE FUNCTION public.prgetstallf(last text) RETURNS TABLE(name text, sid bigint, size bigint, crc bigint, deleted timestamp without time zone, prevent timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT DISTINCT res.name::text, res.sid, res.size, res.crc, res.deleted, res.prevent FROM tblfilestat res WHERE res.name COLLATE "C" <= left(prgetstallf.last, 260);
END
$routine$
