CREATE OR REPLACE FUNCTION public.prgetfiles() RETURNS TABLE(name text, uid bigint, dt timestamp without time zone, sys boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT f.name::text, f.uid, f.dt, f.sys FROM tblfiles f;
END
$routine$
