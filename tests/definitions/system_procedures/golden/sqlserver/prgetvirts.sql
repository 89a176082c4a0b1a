CREATE PROCEDURE prgetvirts
AS
SET NOCOUNT ON
SELECT DISTINCT sstprp_type, sstprp_mppt, sstprp_path, sstprp_usrmp, sstprp_svfl, sstprp_anznus, sstprp_rfrid, sstprp_ath, sstprp_hmpg, sstprp_dwnld, sstprp_ldfl, sstprp_rmafnds, sstprp_ntrcr, sstprp_ntdrc, LEN(sstprp_mppt) FROM dbo.rt_xishd WHERE gnrl_itmtp = 'v' AND (xc_del = 0 OR xc_del IS NULL) AND (xc_arch = 0 OR xc_arch IS NULL) ORDER BY LEN(sstprp_mppt) DESC
RETURN @@ERROR
