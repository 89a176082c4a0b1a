CREATE PROCEDURE prtestwebauthid
@id	BigInt,
@svc	VarChar(60),
@role	SmallInt,
@uid	BigInt
AS
SET NOCOUNT ON
SELECT DISTINCT t.head_url, t.head_pk, t.body_usrid, t.body_pssw, t.head_usrid, t.head_pssw, v.mtch_vrfstr, t.head_type, t.head_dmn, t.body_pblc, t.body_prvt, t.head_name FROM dbo.rt_xprfl t LEFT JOIN dbo.rt_xprfl_mtch_vrfstr v ON t.pdk = v.tdk AND (v.__deleted__ = 0 OR v.__deleted__ IS NULL) LEFT JOIN dbo.rt_xprfl_prms_prms s ON t.pdk = s.tdk AND (s.__deleted__ = 0 OR s.__deleted__ IS NULL) LEFT JOIN dbo.rt_xprfl_prms_prms_usrid su ON s.psk = su.tak AND (su.__deleted__ = 0 OR su.__deleted__ IS NULL) LEFT JOIN dbo.rt_xprfl_prms_prms_rlid sr ON s.psk = sr.tak AND (sr.__deleted__ = 0 OR sr.__deleted__ IS NULL) LEFT JOIN dbo.rt_xprfl_mtch_usrid u ON t.pdk = u.tdk AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) LEFT JOIN dbo.rt_xprfl_mtch_rlid r ON t.pdk = r.tdk AND (r.__deleted__ = 0 OR r.__deleted__ IS NULL) WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.pdk = @id AND ((((s.name = @svc AND (t.head_type NOT IN ('c', 's') OR @svc <> '.')) OR (t.head_type IN ('c', 's') AND s.name = '*')) AND (u.mtch_usrid = @uid OR su.usrid = @uid OR (u.mtch_usrid IS NULL AND su.usrid IS NULL)) AND (r.mtch_rlid = @role OR sr.rlid = @role OR (r.mtch_rlid IS NULL AND sr.rlid IS NULL))) OR ((t.head_type IN ('b', 't') OR ((s.name IS NULL OR s.name = '.') AND (t.head_type NOT IN ('c', 's') OR @svc IS NULL OR @svc = '.' OR @svc = CAST(@uid AS Char(32))))) AND (u.mtch_usrid = @uid OR u.mtch_usrid IS NULL) AND (r.mtch_rlid = @role OR r.mtch_rlid IS NULL)))
RETURN @@ERROR
