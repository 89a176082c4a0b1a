CREATE OR REPLACE PROCEDURE public.prgetimapmsg(INOUT return_status integer, IN mid bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetimapmsg_1';
  OPEN set_1 FOR SELECT m.profile, m.uidval, m.uid, m.msgid, m.size, m.crc, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags, m.deldt, m.mine, m.procsd, m.xmlerr FROM tblmailmsgs m WHERE m.mid = prgetimapmsg.mid;
END
$routine$
