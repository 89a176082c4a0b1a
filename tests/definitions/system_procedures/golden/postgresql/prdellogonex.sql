CREATE OR REPLACE PROCEDURE public.prdellogonex(INOUT return_status integer, IN lid integer, IN pwd bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tbllogons t WHERE t.lid = prdellogonex.lid AND t.pwd = prdellogonex.pwd;
END
$routine$
