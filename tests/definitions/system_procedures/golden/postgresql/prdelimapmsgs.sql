CREATE OR REPLACE PROCEDURE public.prdelimapmsgs(INOUT return_status integer, IN profile bigint, IN uidval bigint, IN min bigint, IN max bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET deldt = CAST(clock_timestamp() AS timestamp) WHERE m.profile = prdelimapmsgs.profile AND m.uidval = prdelimapmsgs.uidval AND m.deldt IS NULL AND m.uid >= prdelimapmsgs.min AND m.uid <= prdelimapmsgs.max;
END
$routine$
