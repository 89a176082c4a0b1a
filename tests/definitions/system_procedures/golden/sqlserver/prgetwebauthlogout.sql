CREATE PROCEDURE prgetwebauthlogout
@name	VarChar(100)
AS
SET NOCOUNT ON
SELECT t.head_lgtur FROM dbo.rt_xprfl t WHERE t.xc_del = 0 AND t.xc_arch = 0 AND t.head_name = @name
RETURN @@ERROR
