CREATE OR REPLACE FUNCTION public.prgetmimes() RETURNS TABLE(ext text, mime text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT m.ext::text, m.ct::text FROM tblmimes m ORDER BY m.ct;
END
$routine$
