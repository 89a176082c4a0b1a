CREATE OR REPLACE PROCEDURE public.prjobcount(INOUT return_status integer, IN id bigint, IN count bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tbljobs j SET count = prjobcount.count WHERE j.id = prjobcount.id;
END
$routine$
