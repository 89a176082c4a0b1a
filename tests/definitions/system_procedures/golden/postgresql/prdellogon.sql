CREATE OR REPLACE PROCEDURE public.prdellogon(INOUT return_status integer, IN pwd bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tbllogons t WHERE t.lid = pg_backend_pid() AND t.pwd = prdellogon.pwd;
END
$routine$
