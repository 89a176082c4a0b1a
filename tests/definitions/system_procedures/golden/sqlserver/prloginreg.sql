CREATE PROCEDURE prloginreg
@ref	VarChar(32),
@login	BigInt
AS
UPDATE dbo.tblregister SET login = @login WHERE ref = @ref
RETURN @@ERROR
