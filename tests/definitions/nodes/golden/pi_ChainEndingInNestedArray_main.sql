CREATE OR REPLACE PROCEDURE public.pi_11(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS t0 SET chdt = CAST(pi_11.chdt AS TimeStamp), chtm = CAST(pi_11.chtm AS TimeStamp), lath = pi_11.userid
  WHERE (t0.chdt <> CAST(pi_11.chdt AS TimeStamp) OR t0.chtm <> CAST(pi_11.chtm AS TimeStamp) OR t0.lath <> pi_11.userid) AND t0.pdk IN (
SELECT DISTINCT t2.tdk
FROM rt_orders_items AS t2
JOIN rt_regions AS t1
ON t2.product = t1.pdk
WHERE t1.manager = pi_11.key);
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pi_11(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) FROM PUBLIC
