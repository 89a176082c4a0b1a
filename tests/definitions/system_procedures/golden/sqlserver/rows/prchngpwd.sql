CREATE PROCEDURE prchngpwd
@key	BigInt,
@pwd	VarChar(128)
AS
UPDATE dbo.rt_users_usr SET secret = @pwd WHERE psk = @key
RETURN @@ERROR
