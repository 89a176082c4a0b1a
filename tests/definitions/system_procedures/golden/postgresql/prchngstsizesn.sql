CREATE OR REPLACE PROCEDURE public.prchngstsizesn(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
END
$routine$
