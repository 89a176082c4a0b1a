CREATE PROCEDURE prgetoausr
@name	VarChar(120),
@uid	BigInt
AS
SET NOCOUNT ON
SELECT TOP 1 t.hdr_clnscr, t.hdr_rdrur, t.hdr_addt, t.hdr_type, t.hdr_rfrs, t.hdr_allscp, t.hdr_tstur, t.hdr_bsz, t.hdr_vldt, t.hdr_user, t.pdk FROM dbo.rt_xoathr t JOIN dbo.rt_users_oauth u ON t.pdk = u.oauthprofile AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) AND u.tdk = @uid WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('c', 'b')
IF (SELECT TOP 1 u.oauthnegative FROM dbo.rt_xoathr t JOIN dbo.rt_users_oauth u ON t.pdk = u.oauthprofile AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) AND u.tdk = @uid WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('c', 'b')) = 1
SELECT DISTINCT s.vl_ FROM dbo.rt_xoathr t JOIN dbo.rt_users_oauth u ON t.pdk = u.oauthprofile AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) AND u.tdk = @uid JOIN dbo.rt_users_oauth_scopes us ON u.psk = us.tak AND (us.__deleted__ = 0 OR us.__deleted__ IS NULL) LEFT JOIN dbo.rt_xoathr_scps_scp s ON t.pdk = s.tdk AND (s.__deleted__ = 0 OR s.__deleted__ IS NULL) AND s.psk = us.oauthscope WHERE us.oauthscope IS NULL AND t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('c', 'b')
ELSE
SELECT DISTINCT s.vl_ FROM dbo.rt_xoathr t JOIN dbo.rt_users_oauth u ON t.pdk = u.oauthprofile AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) AND u.tdk = @uid JOIN dbo.rt_users_oauth_scopes us ON u.psk = us.tak AND (us.__deleted__ = 0 OR us.__deleted__ IS NULL) JOIN dbo.rt_xoathr_scps_scp s ON t.pdk = s.tdk AND (s.__deleted__ = 0 OR s.__deleted__ IS NULL) AND s.psk = us.oauthscope WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('c', 'b')
RETURN @@ERROR
