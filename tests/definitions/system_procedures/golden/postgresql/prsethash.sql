CREATE OR REPLACE PROCEDURE public.prsethash(INOUT return_status integer, IN name text, IN id bigint, IN intvalue bigint, IN bitvalue boolean, IN dtvalue timestamp without time zone, IN strvalue text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblhash h SET intvalue = prsethash.intvalue, bitvalue = prsethash.bitvalue,
      dtvalue = prsethash.dtvalue, strvalue = left(prsethash.strvalue, 256)
      WHERE (prsethash.name IS NULL OR lower(h.name) = lower(left(prsethash.name, 64)))
      AND (prsethash.id IS NULL OR h.id = prsethash.id);
END
$routine$
