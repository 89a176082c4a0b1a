CREATE OR REPLACE PROCEDURE public.pi_8(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS t0 SET chdt = CAST(pi_8.chdt AS TimeStamp), chtm = CAST(pi_8.chtm AS TimeStamp), lath = pi_8.userid
  WHERE (t0.chdt <> CAST(pi_8.chdt AS TimeStamp) OR t0.chtm <> CAST(pi_8.chtm AS TimeStamp) OR t0.lath <> pi_8.userid) AND t0.region IN (
SELECT DISTINCT t1.pdk
FROM rt_regions AS t1
WHERE t1.manager = pi_8.key);
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pi_8(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) FROM PUBLIC
