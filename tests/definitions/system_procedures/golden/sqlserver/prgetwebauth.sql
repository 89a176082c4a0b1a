CREATE PROCEDURE prgetwebauth
@name	VarChar(100),
@svc	VarChar(60)
AS
SET NOCOUNT ON
SELECT DISTINCT t.head_url, t.head_pk, t.body_usrid, t.body_pssw, t.head_usrid, t.head_pssw, t.head_type, t.head_dmn, t.body_pblc, t.body_prvt FROM dbo.rt_xprfl t LEFT JOIN dbo.rt_xprfl_prms_prms s ON t.pdk = s.tdk AND (s.__deleted__ = 0 OR s.__deleted__ IS NULL) WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.head_name = @name AND (s.name = @svc OR t.head_type IN ('b', 't') OR s.name IS NULL)
RETURN @@ERROR
