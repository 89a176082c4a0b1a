CREATE PROCEDURE prgetnode
@nid	BigInt
AS
SET NOCOUNT ON
SELECT DISTINCT TOP 2 t.head_name, t.mtch_rqrpdk, t.sttn_unusid, t.sttn_unrlid FROM dbo.rt_xactrgs t WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.mtch_envsrv = 1 AND t.mtch_prndid = @nid
RETURN @@ERROR
