CREATE OR REPLACE PROCEDURE public.prselscan(INOUT return_status integer, IN type bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prselscan_1';
  OPEN set_1 FOR SELECT DISTINCT s.name::text FROM tblscanfile s WHERE s.type = prselscan.type AND s.name IS NOT NULL;
END
$routine$
