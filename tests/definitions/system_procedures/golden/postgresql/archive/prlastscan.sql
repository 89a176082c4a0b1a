CREATE OR REPLACE FUNCTION public.prlastscan() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT max(s.name COLLATE "C")::text FROM tblscanfile s;
END
$routine$
