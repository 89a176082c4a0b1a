CREATE OR REPLACE FUNCTION public.prfindimapmsgsuid(profile bigint, uidval bigint, min bigint, max bigint) RETURNS TABLE(mid bigint, uid bigint, msgid text, size bigint, crc bigint, crdt timestamp without time zone, intdt timestamp without time zone, answered boolean, flagged boolean, seen boolean, draft boolean, flags text, deldt timestamp without time zone, mine boolean, procsd boolean, xmlerr boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT m.mid, m.uid, m.msgid::text, m.size, m.crc, m.crdt, m.intdt, m.answered, m.flagged, m.seen, m.draft, m.flags::text, m.deldt, m.mine, m.procsd, m.xmlerr FROM tblmailmsgs m WHERE m.profile = prfindimapmsgsuid.profile AND m.uidval = prfindimapmsgsuid.uidval AND m.uid >= prfindimapmsgsuid.min AND m.uid <= prfindimapmsgsuid.max;
END
$routine$
