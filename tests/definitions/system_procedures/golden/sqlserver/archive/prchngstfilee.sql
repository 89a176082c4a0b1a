CREATE PROCEDURE prchngstfilee
@old	VarChar(260),
@new	VarChar(260)
AS
SET @new = 'files/' + @new
SET @old = 'files/' + @old
RETURN 0
