CREATE OR REPLACE PROCEDURE public.praddimapop(INOUT return_status integer, IN mid bigint, IN tp text, IN spec text, IN doc text, IN dkey bigint, IN note text, IN mkey bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblmailacts (mid, tp, spec, doc, dkey, note, mkey, dt) VALUES (praddimapop.mid, left(praddimapop.tp, 16), left(praddimapop.spec, 255), left(praddimapop.doc, 128), praddimapop.dkey, left(praddimapop.note, 512), praddimapop.mkey, CAST(clock_timestamp() AS timestamp));
END
$routine$
