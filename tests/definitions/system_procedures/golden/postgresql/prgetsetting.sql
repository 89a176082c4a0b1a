CREATE OR REPLACE FUNCTION public.prgetsetting(type text, tbid bigint, userid bigint) RETURNS TABLE(clxml text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT s.clxml FROM settings s
    WHERE lower(s.type) = lower(left(prgetsetting.type, 30))
      AND (s.userid = prgetsetting.userid OR s.userid IS NULL)
      AND (s.tbid = prgetsetting.tbid OR (s.tbid IS NULL AND prgetsetting.tbid IS NULL))
    ORDER BY s.userid DESC NULLS LAST LIMIT 1;
END
$routine$
