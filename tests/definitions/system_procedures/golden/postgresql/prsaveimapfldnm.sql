CREATE OR REPLACE PROCEDURE public.prsaveimapfldnm(INOUT return_status integer, IN profile bigint, IN uidval bigint, IN name text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailfolds f SET name = left(prsaveimapfldnm.name, 256) WHERE f.profile = prsaveimapfldnm.profile AND f.uidval = prsaveimapfldnm.uidval;
END
$routine$
