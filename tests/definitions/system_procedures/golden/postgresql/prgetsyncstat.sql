CREATE OR REPLACE FUNCTION public.prgetsyncstat(id bigint) RETURNS TABLE(uid bigint, doc bigint, sent bigint, notif bigint, handled bigint, loop bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.uid, s.doc, s.sent, s.notif, s.handled, s.loop FROM tblsyncstats s WHERE s.id = prgetsyncstat.id;
END
$routine$
