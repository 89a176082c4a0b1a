CREATE OR REPLACE PROCEDURE public.prexchimapcorex(INOUT return_status integer, IN profile bigint, IN uidval bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET uid = NULL WHERE m.profile = prexchimapcorex.profile AND m.uidval = prexchimapcorex.uidval AND EXISTS (SELECT o.mid FROM tblmailmsgs o WHERE o.profile = m.profile AND o.uidval = m.uidval AND o.uid = m.uid AND o.mid <> m.mid);
END
$routine$
