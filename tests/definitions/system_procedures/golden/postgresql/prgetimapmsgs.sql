CREATE OR REPLACE PROCEDURE public.prgetimapmsgs(INOUT return_status integer, IN profile bigint, IN uidval bigint, INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetimapmsgs_1';
  set_2 := 'prgetimapmsgs_2';
  OPEN set_1 FOR SELECT count(m.uid) FROM tblmailmsgs m WHERE m.profile = prgetimapmsgs.profile AND m.uidval = prgetimapmsgs.uidval AND m.deldt IS NULL AND m.uid IS NOT NULL;
  OPEN set_2 FOR SELECT m.uid FROM tblmailmsgs m WHERE m.profile = prgetimapmsgs.profile AND m.uidval = prgetimapmsgs.uidval AND m.deldt IS NULL AND m.uid IS NOT NULL ORDER BY m.uid;
END
$routine$
