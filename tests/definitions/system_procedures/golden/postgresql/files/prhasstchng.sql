CREATE OR REPLACE FUNCTION public.prhasstchng() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.name::text FROM tblfilestat s WHERE s.opt = false LIMIT 1;
END
$routine$
