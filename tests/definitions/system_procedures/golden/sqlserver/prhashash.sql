CREATE PROCEDURE prhashash
AS
SET NOCOUNT ON
SELECT secret FROM dbo.rt_users WHERE pdk = 0 AND secret IS NOT NULL AND secret <> ''
RETURN @@ERROR
