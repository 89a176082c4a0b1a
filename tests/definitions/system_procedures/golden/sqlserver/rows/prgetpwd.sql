CREATE PROCEDURE prgetpwd
AS
SET NOCOUNT ON
SELECT psk, secret FROM dbo.rt_users_usr
RETURN @@ERROR
