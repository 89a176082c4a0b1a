CREATE PROCEDURE prtestsoap
@name	VarChar(80),
@role	SmallInt,
@uid	BigInt
AS
SET NOCOUNT ON
SELECT DISTINCT TOP 1 t.sttn_trnfld, t.xc_auth FROM dbo.rt_xactrgs t LEFT JOIN dbo.rt_xactrgs_mtch_usrid u ON t.pdk = u.tdk AND (u.__deleted__ = 0 OR u.__deleted__ IS NULL) LEFT JOIN dbo.rt_xactrgs_mtch_rlid r ON t.pdk = r.tdk AND (r.__deleted__ = 0 OR r.__deleted__ IS NULL) WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.head_name = @name AND t.mtch_envsrv = 1 AND (t.sttn_vldfrm IS NULL OR t.sttn_vldfrm < GETDATE()) AND (t.sttn_vldt IS NULL OR t.sttn_vldt > GETDATE()) AND (u.mtch_usrid = @uid OR u.mtch_usrid IS NULL) AND (r.mtch_rlid = @role OR r.mtch_rlid IS NULL)
RETURN @@ERROR
