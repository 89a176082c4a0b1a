CREATE PROCEDURE prdelreg
@ref	VarChar(32)
AS
UPDATE dbo.tblregister SET deldt = GETDATE() WHERE ref = @ref AND deldt IS NULL
RETURN @@ERROR
