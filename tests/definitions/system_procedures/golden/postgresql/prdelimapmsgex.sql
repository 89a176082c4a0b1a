CREATE OR REPLACE PROCEDURE public.prdelimapmsgex(INOUT return_status integer, IN mid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailmsgs m SET deldt = CAST(clock_timestamp() AS timestamp) WHERE m.mid = prdelimapmsgex.mid AND m.deldt IS NULL;
  UPDATE tblmailmsgs m SET uid = NULL WHERE m.mid = prdelimapmsgex.mid;
END
$routine$
