CREATE OR REPLACE PROCEDURE public.praddreg(INOUT return_status integer, IN ref text, IN uid bigint, IN typ text, IN cnt bigint, IN till timestamp without time zone, IN pars text, IN resp text, IN optrol text, IN req text, IN denypage text, IN login bigint, IN what character, IN resp_red boolean, IN deny_red boolean, IN impersonate bigint) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  return_status := 0;
  IF EXISTS (SELECT 1 FROM tblregister r WHERE lower(r.ref) = lower(left(praddreg.ref, 32))) THEN
    return_status := -1;
    RETURN;
  END IF;
  INSERT INTO tblregister (ref, uid, typ, cnt, till, pars, resp, deldt, optroles, req, denypage, login, what, resp_red, deny_red, impersonate, dt) VALUES (left(praddreg.ref, 32), praddreg.uid, left(praddreg.typ, 255), praddreg.cnt, praddreg.till, left(praddreg.pars, 512), left(praddreg.resp, 512), NULL, left(praddreg.optrol, 64), praddreg.req, left(praddreg.denypage, 512), praddreg.login, praddreg.what, praddreg.resp_red, praddreg.deny_red, praddreg.impersonate, CAST(clock_timestamp() AS timestamp));
END
$routine$
