CREATE OR REPLACE PROCEDURE public.prdeljoblog(INOUT return_status integer, IN dt timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tbljoblog l WHERE l.dt < prdeljoblog.dt;
END
$routine$
