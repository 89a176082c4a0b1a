CREATE OR REPLACE PROCEDURE public.pradderasefield(INOUT return_status integer, IN aid bigint, IN field text, IN xdsid bigint, IN virtxdsid bigint, IN hash text) LANGUAGE plpgsql AS $routine$
DECLARE
  hid bigint;
BEGIN
  return_status := 0;
  IF pradderasefield.hash IS NOT NULL THEN
    SELECT h.id INTO hid FROM tblerasedhash h WHERE h.hash = left(pradderasefield.hash, 128);
    IF hid IS NULL THEN
      INSERT INTO tblerasedhash AS h (hash) VALUES (left(pradderasefield.hash, 128)) RETURNING h.id INTO hid;
    END IF;
  END IF;
  INSERT INTO tblerasedfield (aid, field, xdsid, virtxdsid, hashid) VALUES (pradderasefield.aid, left(pradderasefield.field, 128), pradderasefield.xdsid, pradderasefield.virtxdsid, hid);
END
$routine$
