CREATE OR REPLACE PROCEDURE public.praddsyncstat(INOUT return_status integer, IN id bigint, IN uid bigint, IN doc bigint, IN sent bigint, IN notif bigint, IN handled bigint, IN loop bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblsyncstats (id, uid, doc, sent, notif, handled, loop) VALUES (praddsyncstat.id, praddsyncstat.uid, praddsyncstat.doc, praddsyncstat.sent, praddsyncstat.notif, praddsyncstat.handled, praddsyncstat.loop);
END
$routine$
