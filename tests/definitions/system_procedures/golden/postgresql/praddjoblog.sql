CREATE OR REPLACE PROCEDURE public.praddjoblog(INOUT return_status integer, IN jid bigint, IN ord bigint, IN dt timestamp without time zone, IN status bigint, IN detail text, IN perf timestamp without time zone, IN output text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tbljoblog (jid, ord, dt, status, detail, perf, "out") VALUES (praddjoblog.jid, praddjoblog.ord, praddjoblog.dt, praddjoblog.status, left(praddjoblog.detail, 800), praddjoblog.perf, praddjoblog.output);
END
$routine$
