CREATE OR REPLACE FUNCTION public.prgetstmax() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT max(s.name COLLATE "C")::text FROM tblfilestat s;
END
$routine$
