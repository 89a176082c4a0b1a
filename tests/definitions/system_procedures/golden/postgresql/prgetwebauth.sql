CREATE OR REPLACE FUNCTION public.prgetwebauth(name text, svc text) RETURNS TABLE(head_url text, head_pk text, body_usrid text, body_pssw text, head_usrid text, head_pssw text, head_type text, head_dmn text, body_pblc text, body_prvt text) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT DISTINCT t.head_url::text, t.head_pk::text, t.body_usrid::text, t.body_pssw::text, t.head_usrid::text, t.head_pssw::text, t.head_type::text, t.head_dmn::text, t.body_pblc::text, t.body_prvt::text FROM rt_xprfl t LEFT JOIN rt_xprfl_prms_prms s ON t.pdk = s.tdk AND s.__deleted__ IS NOT TRUE WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.head_name) = lower(left(prgetwebauth.name, 100)) AND (lower(s.name) = lower(left(prgetwebauth.svc, 60)) OR lower(t.head_type) IN ('b', 't') OR s.name IS NULL);
END
$routine$
