CREATE PROCEDURE praddreg
@ref	VarChar(32),
@uid	BigInt,
@typ	VarChar(255),
@cnt	BigInt,
@till	DateTime,
@pars	VarChar(512),
@resp	VarChar(512),
@optrol	VarChar(64),
@req	Text,
@denypage	VarChar(512),
@login	BigInt,
@what	Char(1),
@resp_red	Bit,
@deny_red	Bit,
@impersonate	BigInt
AS
SET NOCOUNT ON
IF (SELECT COUNT(*) FROM dbo.tblregister WHERE ref = @ref) > 0
RETURN -1
INSERT INTO dbo.tblregister (ref, uid, typ, cnt, till, pars, resp, deldt, optroles, req, denypage, login, what, resp_red, deny_red, impersonate, dt) VALUES (@ref, @uid, @typ, @cnt, @till, @pars, @resp, NULL, @optrol, @req, @denypage, @login, @what, @resp_red, @deny_red, @impersonate, GETDATE())
RETURN @@ERROR
