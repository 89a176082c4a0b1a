CREATE OR REPLACE FUNCTION public.prgetmime(ext text) RETURNS TABLE(mime_ext text, mime text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT m.ext::text, m.ct::text FROM tblmimes m WHERE lower(m.ext) = lower(left(prgetmime.ext, 128));
END
$routine$
