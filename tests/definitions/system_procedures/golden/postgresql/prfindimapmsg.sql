CREATE OR REPLACE PROCEDURE public.prfindimapmsg(IN profile bigint, IN msgid text, IN crc bigint, IN size bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prfindimapmsg_1';
  OPEN set_1 FOR SELECT m.mid, m.uidval, m.uid, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.deldt, m.mine, m.procsd, m.xmlerr, m.crc, m.size FROM tblmailmsgs m WHERE m.profile = prfindimapmsg.profile AND lower(m.msgid) = lower(left(prfindimapmsg.msgid, 512)) AND m.crc = prfindimapmsg.crc AND m.size = prfindimapmsg.size ORDER BY m.deldt DESC NULLS FIRST;
END
$routine$
