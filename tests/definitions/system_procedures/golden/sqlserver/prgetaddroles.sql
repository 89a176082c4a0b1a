CREATE PROCEDURE prgetaddroles
AS
SET NOCOUNT ON
SELECT COUNT(*) FROM dbo.rt_users_roles WHERE __deleted__ = 0 AND addrole IS NOT NULL
SELECT DISTINCT tak, addrole FROM dbo.rt_users_roles WHERE __deleted__ = 0 AND addrole IS NOT NULL ORDER BY tak
RETURN @@ERROR
