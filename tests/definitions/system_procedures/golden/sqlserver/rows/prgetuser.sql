CREATE PROCEDURE prgetuser
@uid	BigInt
AS
SET NOCOUNT ON
SELECT login, __role__, __dname__, __email__, __folder__, __team__, __function__, __division__, __intid__, __firstname__, __lastname__, __title__, __degree__, __intstr__, __assistant__, __phone__, __mobile__, __address__, __notes__, __lang__, pdk FROM dbo.rt_users_usr WHERE psk = @uid
RETURN @@ERROR
