CREATE OR REPLACE FUNCTION public.prtestsoap(name text, role smallint, uid bigint) RETURNS TABLE(sttn_trnfld text, xc_auth bigint) LANGUAGE plpgsql AS $routine$
DECLARE
  now_at timestamp := CAST(clock_timestamp() AS timestamp);
BEGIN
  RETURN QUERY SELECT DISTINCT t.sttn_trnfld::text, t.xc_auth::bigint FROM rt_xactrgs t LEFT JOIN rt_xactrgs_mtch_usrid u ON t.pdk = u.tdk AND u.__deleted__ IS NOT TRUE LEFT JOIN rt_xactrgs_mtch_rlid r ON t.pdk = r.tdk AND r.__deleted__ IS NOT TRUE WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.head_name) = lower(left(prtestsoap.name, 80)) AND t.mtch_envsrv = true AND (t.sttn_vldfrm IS NULL OR t.sttn_vldfrm < now_at) AND (t.sttn_vldt IS NULL OR t.sttn_vldt > now_at) AND (u.mtch_usrid = prtestsoap.uid OR u.mtch_usrid IS NULL) AND (r.mtch_rlid = prtestsoap.role OR r.mtch_rlid IS NULL) LIMIT 1;
END
$routine$
