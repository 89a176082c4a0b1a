CREATE OR REPLACE FUNCTION public.prgetpwd() RETURNS TABLE(psk bigint, __passwd__ text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.psk::bigint, u.secret::text FROM rt_users_usr u;
END
$routine$
