CREATE OR REPLACE PROCEDURE public.prfindimapmsguid(INOUT return_status integer, IN profile bigint, IN uidval bigint, IN uid bigint, IN undel boolean, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prfindimapmsguid_1';
  OPEN set_1 FOR SELECT m.mid, m.msgid::text, m.size, m.crc, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.deldt, m.mine, m.procsd, m.xmlerr FROM tblmailmsgs m WHERE m.profile = prfindimapmsguid.profile AND m.uidval = prfindimapmsguid.uidval AND m.uid = prfindimapmsguid.uid;
  IF prfindimapmsguid.undel THEN
    UPDATE tblmailmsgs m SET deldt = NULL WHERE m.profile = prfindimapmsguid.profile AND m.uidval = prfindimapmsguid.uidval AND m.uid = prfindimapmsguid.uid;
  END IF;
END
$routine$
