CREATE PROCEDURE prgetreg
@ref	VarChar(32),
@uid	BigInt,
@typ	VarChar(255),
@deld	Bit,
@what	Char(1)
AS
SET NOCOUNT ON
SELECT ref, uid, typ, cnt, till, pars, resp, deldt, optroles, denypage, login, what, resp_red, deny_red, impersonate, dt, req FROM dbo.tblregister WHERE (@ref IS NULL OR ref = @ref) AND (@uid IS NULL OR uid = @uid) AND (@typ IS NULL OR typ LIKE @typ) AND (@what IS NULL OR what = @what) AND ((deldt IS NULL AND (@deld IS NULL OR @deld = 1)) OR (deldt IS NOT NULL AND @deld IS NOT NULL))
RETURN @@ERROR
