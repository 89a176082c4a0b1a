CREATE OR REPLACE PROCEDURE public.praddimapfld(INOUT return_status integer, IN profile bigint, IN name text, IN uidval bigint, IN uidnext bigint, IN exist bigint, IN highmodseq bigint, IN recent bigint, IN unseen bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblmailfolds (profile, uidval, name, uidnext, exist, highmodseq, recent, unseen, crdt, changes, deldt, sign) VALUES (praddimapfld.profile, praddimapfld.uidval, left(praddimapfld.name, 256), praddimapfld.uidnext, praddimapfld.exist, praddimapfld.highmodseq, praddimapfld.recent, praddimapfld.unseen, CAST(clock_timestamp() AS timestamp), 0, NULL, false);
END
$routine$
