CREATE PROCEDURE prhashash
AS
SET NOCOUNT ON
SELECT secret FROM dbo.rt_users_usr WHERE psk = 0 AND secret IS NOT NULL AND secret <> ''
RETURN @@ERROR
