CREATE OR REPLACE PROCEDURE public.prgetoasvc(IN name text, INOUT set_1 refcursor, INOUT set_2 refcursor) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  set_1 := 'prgetoasvc_1';
  set_2 := 'prgetoasvc_2';
  OPEN set_1 FOR SELECT t.hdr_clnscr::text, t.hdr_rdrur::text, t.hdr_addt::text, t.hdr_type::text, t.hdr_rfrs, t.hdr_allscp, t.hdr_tstur, t.hdr_bsz::bigint, t.hdr_vldt::bigint, t.hdr_user::bigint, t.pdk FROM rt_xoathr t WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoasvc.name, 120)) AND lower(t.hdr_type) IN ('r', 'b', 'p', 'e') LIMIT 1;
  OPEN set_2 FOR SELECT DISTINCT s.vl_::text FROM rt_xoathr t JOIN rt_xoathr_scps_scp s ON t.pdk = s.tdk AND s.__deleted__ IS NOT TRUE WHERE t.xc_del = false AND t.xc_arch = false AND lower(t.hdr_clnid) = lower(left(prgetoasvc.name, 120)) AND lower(t.hdr_type) IN ('r', 'b', 'p', 'e');
END
$routine$
