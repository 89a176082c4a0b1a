CREATE OR REPLACE PROCEDURE public.prsavesetting(INOUT return_status integer, IN userid bigint, IN remove boolean, IN type text, IN tbid bigint, IN clxml text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  prsavesetting.type := left(prsavesetting.type, 32);
  IF prsavesetting.remove THEN
    DELETE FROM settings s WHERE lower(s.type) = lower(prsavesetting.type)
      AND (s.userid = prsavesetting.userid OR (s.userid IS NULL AND prsavesetting.userid IS NULL))
      AND (s.tbid = prsavesetting.tbid OR (s.tbid IS NULL AND prsavesetting.tbid IS NULL));
  ELSIF EXISTS (SELECT 1 FROM settings s WHERE lower(s.type) = lower(prsavesetting.type)
      AND (s.userid = prsavesetting.userid OR (s.userid IS NULL AND prsavesetting.userid IS NULL))
      AND (s.tbid = prsavesetting.tbid OR (s.tbid IS NULL AND prsavesetting.tbid IS NULL))) THEN
    UPDATE settings s SET clxml = prsavesetting.clxml WHERE lower(s.type) = lower(prsavesetting.type)
      AND (s.userid = prsavesetting.userid OR (s.userid IS NULL AND prsavesetting.userid IS NULL))
      AND (s.tbid = prsavesetting.tbid OR (s.tbid IS NULL AND prsavesetting.tbid IS NULL));
  ELSE
    INSERT INTO settings (userid, type, tbid, clxml)
      VALUES (prsavesetting.userid, prsavesetting.type, prsavesetting.tbid, prsavesetting.clxml);
  END IF;
END
$routine$
