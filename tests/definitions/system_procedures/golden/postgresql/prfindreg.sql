CREATE OR REPLACE PROCEDURE public.prfindreg(INOUT return_status integer, IN ref text, INOUT set_1 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
  t timestamp := CAST(clock_timestamp() AS timestamp);
  reg record;
BEGIN
  return_status := 0;
  set_1 := 'prfindreg_1';
  SELECT r.* INTO reg FROM tblregister r WHERE lower(r.ref) = lower(left(prfindreg.ref, 32)) FOR UPDATE;
  IF NOT FOUND THEN
    OPEN set_1 FOR SELECT NULL::bigint, NULL::text, NULL::text, NULL::bigint, NULL::text, NULL::text, NULL::boolean, NULL::bigint, NULL::text, NULL::boolean, NULL::boolean, NULL::bigint, NULL::text WHERE false;
    RETURN;
  END IF;
  OPEN set_1 FOR SELECT reg.uid, reg.pars::text, reg.resp::text, reg.cnt, reg.optroles::text, reg.denypage::text, (reg.deldt IS NULL AND (reg.till IS NULL OR reg.till > t) AND (reg.cnt IS NULL OR reg.cnt > 0)), reg.login, reg.what::text, reg.resp_red, reg.deny_red, reg.impersonate, reg.req::text;
  IF reg.deldt IS NULL AND (reg.till IS NULL OR reg.till > t) AND reg.cnt > 0 THEN
    UPDATE tblregister r SET cnt = r.cnt - 1 WHERE r.ref = reg.ref;
  END IF;
END
$routine$
