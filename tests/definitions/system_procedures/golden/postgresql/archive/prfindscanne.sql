CREATE OR REPLACE FUNCTION public.prfindscanne(name text) RETURNS TABLE(id bigint, type bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.id, s.type FROM tblscanfile s WHERE lower(left(s.name, 35)) = lower(left(prfindscanne.name, 260));
END
$routine$
