CREATE OR REPLACE PROCEDURE public.prgetimapmsgsex(INOUT return_status integer, IN profile bigint, IN uidval bigint, INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetimapmsgsex_1';
  set_2 := 'prgetimapmsgsex_2';
  OPEN set_1 FOR SELECT count(m.uid) FROM tblmailmsgs m WHERE m.profile = prgetimapmsgsex.profile AND m.uidval = prgetimapmsgsex.uidval AND m.deldt IS NULL AND m.uid IS NOT NULL;
  OPEN set_2 FOR SELECT m.uid, m.mid, m.answered, m.flagged, m.seen, m.draft, m.flags, m.procsd FROM tblmailmsgs m WHERE m.profile = prgetimapmsgsex.profile AND m.uidval = prgetimapmsgsex.uidval AND m.deldt IS NULL AND m.uid IS NOT NULL ORDER BY m.uid;
END
$routine$
