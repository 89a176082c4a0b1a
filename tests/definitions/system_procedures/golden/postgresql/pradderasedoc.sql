CREATE OR REPLACE PROCEDURE public.pradderasedoc(INOUT return_status integer, IN eid bigint, IN doc text, IN dkey bigint, INOUT id bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  INSERT INTO tbleraseddoc AS e (eid, doc, dkey) VALUES (pradderasedoc.eid, left(pradderasedoc.doc, 128), pradderasedoc.dkey) RETURNING e.id INTO pradderasedoc.id;
END
$routine$
