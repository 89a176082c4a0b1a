CREATE OR REPLACE PROCEDURE public.prcountvod(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
  clock timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET vod = least(trunc(s.hits::numeric * 10000000000 / ((CASE WHEN s.last::date - s.first::date = 0 THEN 1 ELSE s.last::date - s.first::date END)::numeric * (CASE WHEN clock::date - s.last::date = 0 THEN 1 ELSE clock::date - s.last::date END)::numeric)), 9223372036854775807)::bigint;
END
$routine$
