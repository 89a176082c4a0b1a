CREATE OR REPLACE PROCEDURE public.pp_215(INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'pp_215_1';
  set_2 := 'pp_215_2';
  set_3 := 'pp_215_3';
  set_count := 3;
  set_count := 1;
  OPEN set_1 FOR SELECT CAST(MIN(number) AS BigInt) AS value FROM rt_orders WHERE number <= 0 AND ((CAST(number AS BigInt) - 0) % (-1)) = 0;
  OPEN set_2 FOR SELECT CAST(0 AS BigInt) AS free WHERE false;
  OPEN set_3 FOR SELECT CAST(0 AS BigInt) AS value WHERE false;
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pp_215(INOUT set_count integer, INOUT set_1 refcursor, INOUT set_2 refcursor, INOUT set_3 refcursor) FROM PUBLIC
