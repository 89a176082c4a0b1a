CREATE OR REPLACE FUNCTION public.prgetpwd() RETURNS TABLE(pdk bigint, __passwd__ text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.pdk::bigint, u.secret::text FROM rt_users u;
END
$routine$
