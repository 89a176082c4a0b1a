CREATE OR REPLACE PROCEDURE public.prgetoausr(IN name text, IN uid bigint, INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
  negative boolean;
BEGIN
  set_1 := 'prgetoausr_1';
  set_2 := 'prgetoausr_2';
  OPEN set_1 FOR SELECT t.hdr_clnscr::text, t.hdr_rdrur::text, t.hdr_addt::text, t.hdr_type::text, t.hdr_rfrs, t.hdr_allscp, t.hdr_tstur, t.hdr_bsz::bigint, t.hdr_vldt::bigint, t.hdr_user::bigint, t.pdk FROM rt_xoathr t JOIN rt_users_oauth u ON t.pdk = u.oauthprofile AND u.__deleted__ IS NOT TRUE AND u.tak = prgetoausr.uid WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoausr.name, 120)) AND lower(t.hdr_type) IN ('c', 'b') LIMIT 1;
  SELECT u.oauthnegative INTO negative FROM rt_xoathr t JOIN rt_users_oauth u ON t.pdk = u.oauthprofile AND u.__deleted__ IS NOT TRUE AND u.tak = prgetoausr.uid WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoausr.name, 120)) AND lower(t.hdr_type) IN ('c', 'b') LIMIT 1;
  IF negative IS TRUE THEN
    OPEN set_2 FOR SELECT DISTINCT s.vl_::text FROM rt_xoathr t JOIN rt_users_oauth u ON t.pdk = u.oauthprofile AND u.__deleted__ IS NOT TRUE AND u.tak = prgetoausr.uid JOIN rt_users_oauth_scopes us ON u.psk = us.tak AND us.__deleted__ IS NOT TRUE LEFT JOIN rt_xoathr_scps_scp s ON t.pdk = s.tdk AND s.__deleted__ IS NOT TRUE AND s.psk = us.oauthscope WHERE us.oauthscope IS NULL AND t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoausr.name, 120)) AND lower(t.hdr_type) IN ('c', 'b');
  ELSE
    OPEN set_2 FOR SELECT DISTINCT s.vl_::text FROM rt_xoathr t JOIN rt_users_oauth u ON t.pdk = u.oauthprofile AND u.__deleted__ IS NOT TRUE AND u.tak = prgetoausr.uid JOIN rt_users_oauth_scopes us ON u.psk = us.tak AND us.__deleted__ IS NOT TRUE JOIN rt_xoathr_scps_scp s ON t.pdk = s.tdk AND s.__deleted__ IS NOT TRUE AND s.psk = us.oauthscope WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoausr.name, 120)) AND lower(t.hdr_type) IN ('c', 'b');
  END IF;
END
$routine$
