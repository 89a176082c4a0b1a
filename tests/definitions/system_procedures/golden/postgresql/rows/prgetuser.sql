CREATE OR REPLACE FUNCTION public.prgetuser(uid bigint) RETURNS TABLE(__uid__ text, __role__ text, __dname__ text, __email__ text, __folder__ text, __team__ text, __function__ text, __division__ text, __intid__ text, __firstname__ text, __lastname__ text, __title__ text, __degree__ text, __intstr__ text, __assistant__ text, __phone__ text, __mobile__ text, __address__ text, __notes__ text, __lang__ text, pdk bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT u.login::text, u.__role__::text, u.__dname__::text, u.__email__::text, u.__folder__::text, u.__team__::text, u.__function__::text, u.__division__::text, u.__intid__::text, u.__firstname__::text, u.__lastname__::text, u.__title__::text, u.__degree__::text, u.__intstr__::text, u.__assistant__::text, u.__phone__::text, u.__mobile__::text, u.__address__::text, u.__notes__::text, u.__lang__::text, u.pdk::bigint FROM rt_users_usr u WHERE u.psk = prgetuser.uid;
END
$routine$
