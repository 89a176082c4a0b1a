CREATE OR REPLACE FUNCTION public.prtestreg(ref text) RETURNS TABLE(uid bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT r.uid FROM tblregister r WHERE lower(r.ref) = lower(left(prtestreg.ref, 32));
END
$routine$
