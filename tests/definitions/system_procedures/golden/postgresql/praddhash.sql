CREATE OR REPLACE PROCEDURE public.praddhash(INOUT return_status integer, IN name text, INOUT id bigint, IN intvalue bigint, IN bitvalue boolean, IN dtvalue timestamp without time zone, IN strvalue text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tblhash AS h (name, intvalue, bitvalue, dtvalue, strvalue)
    VALUES (left(praddhash.name, 64), praddhash.intvalue, praddhash.bitvalue, praddhash.dtvalue,
      left(praddhash.strvalue, 256))
    RETURNING h.id INTO praddhash.id;
END
$routine$
