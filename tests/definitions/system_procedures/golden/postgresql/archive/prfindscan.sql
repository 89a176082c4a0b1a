CREATE OR REPLACE FUNCTION public.prfindscan(name text) RETURNS TABLE(id bigint, type bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  IF prfindscan.name IS NULL THEN
    RETURN QUERY SELECT s.id, s.type FROM tblscanfile s WHERE s.name IS NULL;
  ELSE
    RETURN QUERY SELECT s.id, s.type FROM tblscanfile s WHERE lower(s.name) = lower(left(prfindscan.name, 260));
  END IF;
END
$routine$
