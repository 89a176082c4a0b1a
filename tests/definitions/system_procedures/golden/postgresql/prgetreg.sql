CREATE OR REPLACE FUNCTION public.prgetreg(ref text, uid bigint, typ text, deld boolean, what character) RETURNS TABLE(reg_ref text, reg_uid bigint, reg_typ text, cnt bigint, till timestamp without time zone, pars text, resp text, deldt timestamp without time zone, optroles text, denypage text, login bigint, reg_what text, resp_red boolean, deny_red boolean, impersonate bigint, dt timestamp without time zone, req text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  IF strpos(prgetreg.typ, '[') > 0 THEN
    RAISE EXCEPTION 'prgetreg: a [...] class in the type pattern is not supported' USING ERRCODE = '0A000';
  END IF;
  RETURN QUERY SELECT r.ref::text, r.uid, r.typ::text, r.cnt, r.till, r.pars::text, r.resp::text, r.deldt, r.optroles::text, r.denypage::text, r.login, r.what::text, r.resp_red, r.deny_red, r.impersonate, r.dt, r.req FROM tblregister r WHERE (prgetreg.ref IS NULL OR lower(r.ref) = lower(left(prgetreg.ref, 32))) AND (prgetreg.uid IS NULL OR r.uid = prgetreg.uid) AND (prgetreg.typ IS NULL OR r.typ ILIKE left(prgetreg.typ, 255) ESCAPE '') AND (prgetreg.what IS NULL OR lower(r.what) = lower(prgetreg.what)) AND ((r.deldt IS NULL AND (prgetreg.deld IS NULL OR prgetreg.deld)) OR (r.deldt IS NOT NULL AND prgetreg.deld IS NOT NULL));
END
$routine$
