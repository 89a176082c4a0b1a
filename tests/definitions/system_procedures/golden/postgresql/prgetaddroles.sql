CREATE OR REPLACE PROCEDURE public.prgetaddroles(INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prgetaddroles_1';
  set_2 := 'prgetaddroles_2';
  OPEN set_1 FOR SELECT count(*) FROM rt_users_roles r WHERE r.__deleted__ = false AND r.addrole IS NOT NULL;
  OPEN set_2 FOR SELECT DISTINCT r.tak, r.addrole FROM rt_users_roles r WHERE r.__deleted__ = false AND r.addrole IS NOT NULL ORDER BY r.tak;
END
$routine$
