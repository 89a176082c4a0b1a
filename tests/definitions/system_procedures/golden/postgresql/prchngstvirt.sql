CREATE OR REPLACE PROCEDURE public.prchngstvirt(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
END
$routine$
