CREATE OR REPLACE PROCEDURE public.prlockstatus(INOUT return_status integer, IN id bigint, IN string text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prlockstatus_1';
  OPEN set_1 FOR SELECT l.userid, l.until FROM tbllocks l WHERE l.id = prlockstatus.id AND lower(l.string) = lower(left(prlockstatus.string, 200))
    AND (l.until IS NULL OR l.until > CAST(clock_timestamp() AS timestamp));
END
$routine$
