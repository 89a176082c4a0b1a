CREATE OR REPLACE PROCEDURE public.prgetexchimaperrs(INOUT return_status integer, IN profile bigint, IN uidval bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetexchimaperrs_1';
  OPEN set_1 FOR SELECT m.mid, m.uid, m.msgid::text, m.size, m.crc, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.deldt, m.mine, m.procsd, m.xmlerr FROM tblmailmsgs m WHERE m.profile = prgetexchimaperrs.profile AND m.uidval = prgetexchimaperrs.uidval AND EXISTS (SELECT o.mid FROM tblmailmsgs o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND o.mid <> m.mid) ORDER BY m.uid, m.intdt DESC;
END
$routine$
