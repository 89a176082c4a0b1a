CREATE OR REPLACE PROCEDURE public.prdelhash(INOUT return_status integer, IN name text, IN id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblhash h WHERE (prdelhash.name IS NULL OR lower(h.name) = lower(left(prdelhash.name, 64)))
      AND (prdelhash.id IS NULL OR h.id = prdelhash.id);
END
$routine$
