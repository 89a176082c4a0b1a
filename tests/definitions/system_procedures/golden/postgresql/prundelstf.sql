CREATE OR REPLACE PROCEDURE public.prundelstf(INOUT return_status integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblfilestat s SET deleted = NULL WHERE s.deleted IS NOT NULL AND lower(left(s.name, 29)) IN (SELECT lower(substring(v.name from 7 for 29)) FROM _files v);
  UPDATE tblfilestat s SET deleted = NULL WHERE s.deleted IS NOT NULL AND lower(left(s.name, 29)) IN (SELECT lower(left(f.name, 29)) FROM tblfiles f);
END
$routine$
