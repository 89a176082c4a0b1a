CREATE OR REPLACE PROCEDURE public.praddmsg(INOUT return_status integer, IN id bigint, IN sender bigint, IN recipient bigint, IN type bigint, IN submit timestamp without time zone, IN msg text, IN data bytea, IN avoidjoin boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO messages (id, sender, recipient, type, submit, delivered, msg, data, avoidjoin) VALUES (praddmsg.id, praddmsg.sender, praddmsg.recipient, praddmsg.type, praddmsg.submit, NULL, left(praddmsg.msg, 900), substring(praddmsg.data FROM 1 FOR 6144), praddmsg.avoidjoin);
END
$routine$
