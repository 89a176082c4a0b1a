CREATE OR REPLACE PROCEDURE public.prdelimapfld(INOUT return_status integer, IN profile bigint, IN uidval bigint) LANGUAGE plpgsql AS $routine$
DECLARE
  t timestamp;
BEGIN
  return_status := 0;
  t := CAST(clock_timestamp() AS timestamp);
  UPDATE tblmailfolds f SET deldt = t WHERE f.profile = prdelimapfld.profile AND f.uidval = prdelimapfld.uidval;
  UPDATE tblmailmsgs m SET deldt = t WHERE m.profile = prdelimapfld.profile AND m.uidval = prdelimapfld.uidval;
END
$routine$
