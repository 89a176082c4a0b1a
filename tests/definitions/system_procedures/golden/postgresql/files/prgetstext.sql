CREATE OR REPLACE FUNCTION public.prgetstext() RETURNS TABLE(name text, sid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.name::text, s.sid FROM tblfilestat s WHERE strpos(s.name, '.') > 0 LIMIT {batch};
END
$routine$
