CREATE OR REPLACE PROCEDURE public.prsaveimapmsg(INOUT return_status integer, IN mid bigint, IN answered boolean, IN flagged boolean, IN seen boolean, IN draft boolean, IN xmlerr boolean, IN flags text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET answered = prsaveimapmsg.answered, flagged = prsaveimapmsg.flagged, seen = prsaveimapmsg.seen, draft = prsaveimapmsg.draft, xmlerr = prsaveimapmsg.xmlerr, flags = left(prsaveimapmsg.flags, 512), deldt = NULL, procsd = true WHERE m.mid = prsaveimapmsg.mid;
END
$routine$
