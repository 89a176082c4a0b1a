CREATE OR REPLACE PROCEDURE public.prsaveimapfld(INOUT return_status integer, IN profile bigint, IN uidval bigint, IN uidnext bigint, IN exist bigint, IN highmodseq bigint, IN recent bigint, IN unseen bigint, IN changes bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmailfolds f SET uidnext = prsaveimapfld.uidnext, exist = prsaveimapfld.exist, highmodseq = prsaveimapfld.highmodseq, recent = prsaveimapfld.recent, unseen = prsaveimapfld.unseen, changes = prsaveimapfld.changes WHERE f.profile = prsaveimapfld.profile AND f.uidval = prsaveimapfld.uidval;
END
$routine$
