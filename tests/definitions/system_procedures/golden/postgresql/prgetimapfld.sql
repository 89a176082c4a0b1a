CREATE OR REPLACE PROCEDURE public.prgetimapfld(INOUT return_status integer, IN profile bigint, IN uidval bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgetimapfld_1';
  OPEN set_1 FOR SELECT f.name, f.uidnext, f.exist, f.highmodseq, f.recent, f.unseen, f.changes, f.deldt FROM tblmailfolds f WHERE f.profile = prgetimapfld.profile AND f.uidval = prgetimapfld.uidval;
  UPDATE tblmailfolds f SET deldt = NULL, sign = false WHERE f.profile = prgetimapfld.profile AND f.uidval = prgetimapfld.uidval;
END
$routine$
