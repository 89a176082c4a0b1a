CREATE OR REPLACE PROCEDURE public.prchngstsize(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET opt = NULL WHERE s.opt = false;
END
$routine$
