CREATE OR REPLACE FUNCTION public.prgetstfiles(after text) RETURNS TABLE(name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.v FROM (
    SELECT NULL::text AS v WHERE false
  ) u GROUP BY u.v ORDER BY u.v COLLATE "C";
END
$routine$
