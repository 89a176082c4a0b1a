CREATE OR REPLACE PROCEDURE public.prunpimapmsg(INOUT return_status integer, IN mid bigint, IN xmlerr boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET procsd = true, xmlerr = prunpimapmsg.xmlerr WHERE m.mid = prunpimapmsg.mid;
END
$routine$
