CREATE OR REPLACE PROCEDURE public.prselvscan(INOUT return_status integer, IN type bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prselvscan_1';
  OPEN set_1 FOR SELECT s.id, s.name::text, s.tbl::text, s.pkey FROM tblscanfile s WHERE s.type = prselvscan.type AND s.name IS NOT NULL;
END
$routine$
