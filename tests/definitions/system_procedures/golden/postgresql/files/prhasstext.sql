CREATE OR REPLACE FUNCTION public.prhasstext() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.name::text FROM tblfilestat s WHERE strpos(s.name, '.') > 0 LIMIT 1;
END
$routine$
