CREATE OR REPLACE PROCEDURE public.prdelmime(INOUT return_status integer, IN ext text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  DELETE FROM tblmimes m WHERE lower(m.ext) = lower(left(prdelmime.ext, 128));
END
$routine$
