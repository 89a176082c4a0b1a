CREATE OR REPLACE PROCEDURE public.prloginreg(INOUT return_status integer, IN ref text, IN login bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  UPDATE tblregister r SET login = prloginreg.login WHERE lower(r.ref) = lower(left(prloginreg.ref, 32));
END
$routine$
