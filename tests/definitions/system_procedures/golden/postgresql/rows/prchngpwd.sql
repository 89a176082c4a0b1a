CREATE OR REPLACE PROCEDURE public.prchngpwd(INOUT return_status integer, IN key bigint, IN pwd text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_users_usr u SET secret = left(prchngpwd.pwd, 128) WHERE u.psk = prchngpwd.key;
END
$routine$
