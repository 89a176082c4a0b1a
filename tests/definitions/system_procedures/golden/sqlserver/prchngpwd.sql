CREATE PROCEDURE prchngpwd
@key	BigInt,
@pwd	VarChar(128)
AS
UPDATE dbo.rt_users SET secret = @pwd WHERE pdk = @key
RETURN @@ERROR
