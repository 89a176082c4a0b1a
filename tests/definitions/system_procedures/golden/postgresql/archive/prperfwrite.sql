CREATE OR REPLACE PROCEDURE public.prperfwrite(INOUT return_status integer, IN id bigint, IN txt text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblperftest (id, txt) VALUES (prperfwrite.id, left(prperfwrite.txt, 4096));
END
$routine$
