CREATE OR REPLACE PROCEDURE public.prchscan(INOUT return_status integer, IN id bigint, IN type bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblscanfile s SET type = prchscan.type WHERE s.id = prchscan.id;
END
$routine$
