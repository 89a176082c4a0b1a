CREATE OR REPLACE FUNCTION public.prgetpwd() RETURNS TABLE(__histid__ bigint, __passwd__ text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.__histid__::bigint, u.secret::text FROM rt_users u;
END
$routine$
