CREATE OR REPLACE FUNCTION public.prhashash() RETURNS TABLE(__passwd__ text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.secret::text FROM rt_users_usr u WHERE u.psk = 0 AND u.secret IS NOT NULL AND u.secret <> '';
END
$routine$
