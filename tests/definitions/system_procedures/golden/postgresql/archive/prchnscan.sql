CREATE OR REPLACE PROCEDURE public.prchnscan(INOUT return_status integer, IN name text, IN type bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblscanfile s SET type = prchnscan.type WHERE lower(s.name) = lower(left(prchnscan.name, 260));
END
$routine$
