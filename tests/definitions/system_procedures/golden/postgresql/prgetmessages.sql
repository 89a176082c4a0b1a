CREATE OR REPLACE FUNCTION public.prgetmessages(recipient bigint) RETURNS TABLE(id bigint, sender bigint, type bigint, submit timestamp without time zone, msg text, data bytea, avoidjoin boolean) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT m.id, m.sender, m.type, m.submit, m.msg::text, m.data, m.avoidjoin FROM messages m WHERE m.recipient = prgetmessages.recipient AND m.delivered IS NULL ORDER BY m.id;
END
$routine$
