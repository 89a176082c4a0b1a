CREATE OR REPLACE PROCEDURE public.prchimapmsgfld(INOUT return_status integer, IN mid bigint, IN uidval bigint, IN uid bigint, IN crc bigint, IN size bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET uidval = prchimapmsgfld.uidval, uid = prchimapmsgfld.uid, crc = prchimapmsgfld.crc, size = prchimapmsgfld.size, deldt = NULL WHERE m.mid = prchimapmsgfld.mid;
END
$routine$
