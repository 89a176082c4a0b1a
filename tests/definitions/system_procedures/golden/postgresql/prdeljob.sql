CREATE OR REPLACE PROCEDURE public.prdeljob(INOUT return_status integer, IN id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tbljobs j SET deleted = true WHERE j.id = prdeljob.id;
END
$routine$
