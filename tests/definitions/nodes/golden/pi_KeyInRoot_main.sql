CREATE OR REPLACE PROCEDURE public.pi_5(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE rt_orders AS t0 SET chdt = CAST(pi_5.chdt AS TimeStamp), chtm = CAST(pi_5.chtm AS TimeStamp), lath = pi_5.userid
  WHERE (t0.chdt <> CAST(pi_5.chdt AS TimeStamp) OR t0.chtm <> CAST(pi_5.chtm AS TimeStamp) OR t0.lath <> pi_5.userid) AND t0.customer = pi_5.key;
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pi_5(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint) FROM PUBLIC
