CREATE OR REPLACE PROCEDURE public.pi_8(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint, IN dt timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO rt_orders (__histdt__, pdk, chdt, chtm, lath, title, customer, region)
  SELECT DISTINCT pi_8.dt, t0.pdk, CAST(pi_8.chdt AS TimeStamp), CAST(pi_8.chtm AS TimeStamp), pi_8.userid, t0.title, t0.customer, t0.region
  FROM rt_orders AS t0
  JOIN (
	SELECT pdk, MAX(__histdt__) AS __histdt__
	FROM rt_orders
	WHERE __histdt__ <= pi_8.dt
	GROUP BY pdk) AS ti1
  ON t0.pdk = ti1.pdk AND t0.__histdt__ = ti1.__histdt__ AND t0.__histdt__ <> pi_8.dt
JOIN rt_regions AS t1
ON t0.region = t1.pdk
WHERE t1.manager = pi_8.key;
  INSERT INTO ht_orders (dkey, userid, __histdt__)
  SELECT DISTINCT t0.pdk, pi_8.userid, pi_8.dt
  FROM rt_orders AS t0
  JOIN (
	SELECT ti1.dkey
	FROM ht_orders AS ti1
	JOIN (
		SELECT dkey, MAX(__histdt__) AS __histdt__
		FROM ht_orders
		WHERE __histdt__ <= pi_8.dt
		GROUP BY dkey) AS ti2
	ON ti1.dkey = ti2.dkey AND ti1.__histdt__ = ti2.__histdt__ AND ti1.__histdt__ <> pi_8.dt) AS ti
  ON t0.pdk = ti.dkey
  WHERE t0.__histdt__ = pi_8.dt;
END
$routine$

REVOKE EXECUTE ON PROCEDURE public.pi_8(INOUT return_status integer, IN key bigint, IN chdt timestamp without time zone, IN chtm timestamp without time zone, IN userid bigint, IN impers bigint, IN dt timestamp without time zone) FROM PUBLIC
