CREATE OR REPLACE FUNCTION public.prgetimapsignflds(profile bigint) RETURNS TABLE(name text, uidval bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT f.name::text, f.uidval FROM tblmailfolds f WHERE f.profile = prgetimapsignflds.profile AND f.deldt IS NULL AND f.sign = true;
END
$routine$
