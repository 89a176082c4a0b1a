CREATE OR REPLACE PROCEDURE public.prsetstprev(INOUT return_status integer, IN name text, IN prev boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  IF prsetstprev.prev THEN
    UPDATE tblfilestat s SET prevent = CAST(clock_timestamp() AS timestamp) WHERE lower(left(s.name, 29)) = lower(left(prsetstprev.name, 29)) AND lower(s.name) = lower(left(prsetstprev.name, 260));
  ELSE
    UPDATE tblfilestat s SET prevent = TIMESTAMP '1900-01-01 00:00:00', opt = false WHERE lower(left(s.name, 29)) = lower(left(prsetstprev.name, 29)) AND lower(s.name) = lower(left(prsetstprev.name, 260));
  END IF;
END
$routine$
