CREATE OR REPLACE PROCEDURE public.prgetusers(INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prgetusers_1';
  set_2 := 'prgetusers_2';
  set_3 := 'prgetusers_3';
  OPEN set_1 FOR SELECT max(m.id) FROM messages m;
  OPEN set_2 FOR SELECT count(*) FROM rt_users_usr u WHERE u.login IS NOT NULL AND u.login <> '' AND u.__deleted__ = false;
  OPEN set_3 FOR SELECT u.psk, u.login, u.__role__, u.__dname__, u.secret, u.__email__, u.__r_admin__, u.__r_power__, u.__r_db__, u.__r_stat__, u.__r_guest__, u.__r_import__, u.__r_export__, u.__r_unlock__, u.__r_live__, u.__r_manage__, u.__r_files__, u.__r_pubsaves__, u.__r_fimport__, u.__r_dorequest__, u.__r_doaction__, u.__r_repeat__, u.__folder__, u.__team__, u.__function__, u.__division__, u.__intid__, u.__firstname__, u.__lastname__, u.__title__, u.__degree__, u.__intstr__, u.__assistant__, u.__phone__, u.__mobile__, u.__address__, u.__notes__, u.__sms_auth__, u.__lang__, u.__r_publoads__, u.__mail_profile__, u.__r_impersonate__, u.__impersonate__ FROM rt_users_usr u WHERE u.login IS NOT NULL AND u.login <> '' AND u.__deleted__ = false ORDER BY u.psk;
END
$routine$
