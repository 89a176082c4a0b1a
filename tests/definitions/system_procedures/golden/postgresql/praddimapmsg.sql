CREATE OR REPLACE PROCEDURE public.praddimapmsg(INOUT return_status integer, IN mid bigint, IN profile bigint, IN uidval bigint, IN uid bigint, IN msgid text, IN size bigint, IN crc bigint, IN intdt timestamp without time zone, IN answered boolean, IN flagged boolean, IN seen boolean, IN draft boolean, IN flags text, IN mine boolean, IN procsd boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblmailmsgs (mid, profile, uidval, uid, msgid, size, crc, crdt, intdt, answered, flagged, seen, draft, flags, deldt, mine, procsd, xmlerr) VALUES (praddimapmsg.mid, praddimapmsg.profile, praddimapmsg.uidval, praddimapmsg.uid, left(praddimapmsg.msgid, 512), praddimapmsg.size, praddimapmsg.crc, CAST(clock_timestamp() AS timestamp), praddimapmsg.intdt, praddimapmsg.answered, praddimapmsg.flagged, praddimapmsg.seen, praddimapmsg.draft, left(praddimapmsg.flags, 512), NULL, praddimapmsg.mine, praddimapmsg.procsd, false);
END
$routine$
