CREATE OR REPLACE PROCEDURE public.prresetstprev(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET prevent = NULL WHERE s.prevent = TIMESTAMP '1900-01-01 00:00:00';
END
$routine$
