CREATE OR REPLACE PROCEDURE public.pi_6(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS t0 SET chdt = CAST(pi_6.chdt AS TimeStamp), chtm = CAST(pi_6.chtm AS TimeStamp), lath = pi_6.userid
  WHERE (t0.chdt <> CAST(pi_6.chdt AS TimeStamp) OR t0.chtm <> CAST(pi_6.chtm AS TimeStamp) OR t0.lath <> pi_6.userid) AND t0.pdk IN (
SELECT DISTINCT t1.tdk
FROM rt_orders_items AS t1 WHERE t1.product = pi_6.key);
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pi_6(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) FROM PUBLIC
