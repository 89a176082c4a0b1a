CREATE OR REPLACE PROCEDURE public.prfilescan(INOUT return_status integer, IN last text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblscanfile;
  INSERT INTO tblscanfile (name, tbl, pkey) SELECT NULL::varchar, NULL::varchar, NULL::bigint;
END
$routine$
