CREATE OR REPLACE PROCEDURE public.prdelimapmsg(INOUT return_status integer, IN profile bigint, IN uidval bigint, IN uid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET deldt = CAST(clock_timestamp() AS timestamp) WHERE m.profile = prdelimapmsg.profile AND m.uidval = prdelimapmsg.uidval AND m.uid = prdelimapmsg.uid;
END
$routine$
