CREATE OR REPLACE PROCEDURE public.prgethash(INOUT return_status integer, IN name text, IN id bigint, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  set_1 := 'prgethash_1';
  OPEN set_1 FOR SELECT h.id, h.name, h.intvalue, h.bitvalue, h.dtvalue, h.strvalue FROM tblhash h WHERE (prgethash.name IS NULL OR lower(h.name) = lower(left(prgethash.name, 64)))
      AND (prgethash.id IS NULL OR h.id = prgethash.id);
END
$routine$
