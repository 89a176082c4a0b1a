CREATE OR REPLACE FUNCTION public.prgetstolds() RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT 'files/' || a.name FROM tblfilestat a WHERE (SELECT count(*) FROM tblfilestat b WHERE lower(left(b.name, 29)) = lower(left(a.name, 29))) > 1 AND a.name <> (SELECT min(c.name COLLATE "C") FROM tblfilestat c WHERE lower(left(c.name, 29)) = lower(left(a.name, 29))) ORDER BY a.name COLLATE "C";
END
$routine$
