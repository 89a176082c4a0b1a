CREATE OR REPLACE PROCEDURE public.prdelscan(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblscanfile;
END
$routine$
