CREATE OR REPLACE PROCEDURE public.prsignimapflds(INOUT return_status integer, IN profile bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailfolds f SET sign = true WHERE f.profile = prsignimapflds.profile AND f.deldt IS NULL AND f.sign = false;
END
$routine$
