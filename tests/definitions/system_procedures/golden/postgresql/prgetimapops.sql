CREATE OR REPLACE FUNCTION public.prgetimapops(mid bigint) RETURNS TABLE(tp text, spec text, doc text, dkey bigint, note text, mkey bigint, dt timestamp without time zone) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT a.tp::text, a.spec::text, a.doc::text, a.dkey, a.note::text, a.mkey, a.dt FROM tblmailacts a WHERE a.mid = prgetimapops.mid ORDER BY a.dt;
END
$routine$
