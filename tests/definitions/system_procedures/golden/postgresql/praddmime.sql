CREATE OR REPLACE PROCEDURE public.praddmime(INOUT return_status integer, IN ext text, IN mime text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblmimes m SET ct = left(praddmime.mime, 512) WHERE lower(m.ext) = lower(left(praddmime.ext, 128));
  IF NOT FOUND THEN
    BEGIN
      INSERT INTO tblmimes (ext, ct) VALUES (left(praddmime.ext, 128), left(praddmime.mime, 512));
    EXCEPTION WHEN unique_violation THEN
      UPDATE tblmimes m SET ct = left(praddmime.mime, 512) WHERE lower(m.ext) = lower(left(praddmime.ext, 128));
    END;
  END IF;
END
$routine$
