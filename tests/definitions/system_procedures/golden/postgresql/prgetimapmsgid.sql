CREATE OR REPLACE FUNCTION public.prgetimapmsgid() RETURNS TABLE(max bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT max(m.mid) FROM tblmailmsgs m;
END
$routine$
