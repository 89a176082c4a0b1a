CREATE OR REPLACE PROCEDURE public.prperfdel(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblperftest;
END
$routine$
