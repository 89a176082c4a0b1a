CREATE OR REPLACE PROCEDURE public.prtestfile(INOUT return_status integer, IN name text, IN uid bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prtestfile_1';
  SELECT count(*) INTO return_status FROM tblfiles f WHERE lower(f.name) = lower(left(prtestfile.name, 260)) AND f.uid = prtestfile.uid;
  OPEN set_1 FOR SELECT f.filename::text FROM tblfiles f WHERE lower(f.name) = lower(left(prtestfile.name, 260)) AND f.uid = prtestfile.uid;
END
$routine$
