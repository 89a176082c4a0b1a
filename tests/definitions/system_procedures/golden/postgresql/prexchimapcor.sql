CREATE OR REPLACE PROCEDURE public.prexchimapcor(INOUT return_status integer, IN profile bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET uid = NULL WHERE m.profile = prexchimapcor.profile AND EXISTS (SELECT o.mid FROM tblmailmsgs o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND o.mid <> m.mid);
END
$routine$
