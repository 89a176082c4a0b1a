CREATE PROCEDURE prgetoasvc
@name	VarChar(120)
AS
SET NOCOUNT ON
SELECT TOP 1 t.hdr_clnscr, t.hdr_rdrur, t.hdr_addt, t.hdr_type, t.hdr_rfrs, t.hdr_allscp, t.hdr_tstur, t.hdr_bsz, t.hdr_vldt, t.hdr_user, t.pdk FROM dbo.rt_xoathr t WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('r', 'b', 'p', 'e')
SELECT DISTINCT s.vl_ FROM dbo.rt_xoathr t JOIN dbo.rt_xoathr_scps_scp s ON t.pdk = s.tdk AND (s.__deleted__ = 0 OR s.__deleted__ IS NULL) WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.hdr_clnid = @name AND t.hdr_type IN ('r', 'b', 'p', 'e')
RETURN @@ERROR
