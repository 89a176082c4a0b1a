CREATE OR REPLACE PROCEDURE public.prfindimapmsgex(IN profile bigint, IN msgid text, IN crc bigint, IN size bigint, IN intdt timestamp without time zone, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prfindimapmsgex_1';
  OPEN set_1 FOR SELECT m.mid, m.uidval, m.uid, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.deldt, m.mine, m.procsd, m.xmlerr, m.crc, m.size FROM tblmailmsgs m WHERE m.profile = prfindimapmsgex.profile AND lower(m.msgid) = lower(left(prfindimapmsgex.msgid, 512)) AND ((m.crc = prfindimapmsgex.crc AND m.size = prfindimapmsgex.size) OR m.intdt = prfindimapmsgex.intdt) ORDER BY m.deldt DESC NULLS FIRST;
END
$routine$
