CREATE OR REPLACE PROCEDURE public.prscanresult(INOUT return_status integer, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prscanresult_1';
  OPEN set_1 FOR SELECT s.type, count(DISTINCT lower(s.name)) FROM tblscanfile s WHERE s.name IS NOT NULL GROUP BY s.type ORDER BY s.type;
END
$routine$
