CREATE PROCEDURE prdecreg
@ref	VarChar(32)
AS
UPDATE dbo.tblregister SET cnt = cnt + 1 WHERE ref = @ref
RETURN @@ERROR
