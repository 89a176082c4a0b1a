CREATE OR REPLACE FUNCTION public.prgetvirts() RETURNS TABLE(sstprp_type text, sstprp_mppt text, sstprp_path text, sstprp_usrmp text, sstprp_svfl text, sstprp_anznus text, sstprp_rfrid text, sstprp_ath text, sstprp_hmpg text, sstprp_dwnld text, sstprp_ldfl text, sstprp_rmafnds text, sstprp_ntrcr text, sstprp_ntdrc text, length integer) LANGUAGE plpgsql AS $routine$
DECLARE
BEGIN
  RETURN QUERY SELECT DISTINCT x.sstprp_type::text, x.sstprp_mppt::text, x.sstprp_path::text, x.sstprp_usrmp::text, x.sstprp_svfl::text, x.sstprp_anznus::text, x.sstprp_rfrid::text, x.sstprp_ath::text, x.sstprp_hmpg::text, x.sstprp_dwnld::text, x.sstprp_ldfl::text, x.sstprp_rmafnds::text, x.sstprp_ntrcr::text, x.sstprp_ntdrc::text, length(rtrim(x.sstprp_mppt::text)) FROM rt_xishd x WHERE lower(x.gnrl_itmtp::text) = 'v' AND x.xc_del IS NOT TRUE AND x.xc_arch IS NOT TRUE ORDER BY 15 DESC NULLS LAST;
END
$routine$
