CREATE OR REPLACE PROCEDURE public.prconfirmmsg(INOUT return_status integer, IN id bigint, IN delivered timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE messages m SET delivered = prconfirmmsg.delivered WHERE m.id = prconfirmmsg.id;
END
$routine$
