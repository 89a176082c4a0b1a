CREATE OR REPLACE PROCEDURE public.prgetstonet(INOUT return_status integer, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetstonet_1';
  OPEN set_1 FOR SELECT 'files/' || s.name FROM tblfilestat s WHERE s.name NOT LIKE '%/%/%' ORDER BY s.name COLLATE "C";
END
$routine$
