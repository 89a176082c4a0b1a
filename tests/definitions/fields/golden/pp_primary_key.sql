CREATE OR REPLACE PROCEDURE public.pp_3(INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
  max_value BigInt;
  used BigInt;
  free_count BigInt;
BEGIN
  set_1 := 'pp_3_1';
  set_2 := 'pp_3_2';
  set_3 := 'pp_3_3';
  set_count := 3;
  SELECT CAST(MAX(pdk) AS BigInt), count(DISTINCT pdk) INTO max_value, used FROM rt_orders WHERE pdk >= 1 AND ((CAST(pdk AS BigInt) - 1) % 1) = 0;
  OPEN set_1 FOR SELECT max_value AS value;
  IF (abs((max_value - 1) / 1) + 1) > used THEN
    free_count := (abs((max_value - 1) / 1) + 1) - used;
    OPEN set_2 FOR SELECT free_count AS free;
    OPEN set_3 FOR SELECT generate_series(high - 1, low + 1, (-1)) AS value FROM (SELECT v AS high, lead(v, 1, CAST(1 - 1 AS BigInt)) OVER (ORDER BY v DESC) AS low FROM (SELECT DISTINCT CAST(pdk AS BigInt) AS v FROM rt_orders WHERE pdk >= 1 AND ((CAST(pdk AS BigInt) - 1) % 1) = 0) AS used_values) AS gaps
      ORDER BY high DESC LIMIT free_count;
  ELSE
    set_count := 1;
    OPEN set_2 FOR SELECT CAST(0 AS BigInt) AS free WHERE false;
    OPEN set_3 FOR SELECT CAST(0 AS BigInt) AS value WHERE false;
  END IF;
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pp_3(INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) FROM PUBLIC
