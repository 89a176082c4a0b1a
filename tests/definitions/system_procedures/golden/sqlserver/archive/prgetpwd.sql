CREATE PROCEDURE prgetpwd
AS
SET NOCOUNT ON
SELECT __histid__, secret FROM dbo.rt_users
RETURN @@ERROR
